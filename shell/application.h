#pragma once

// The running application: one per process, created by Builder::run and alive until the process
// exits. Internal to the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/gobject_ptr.h"
#include "base/task_pool.h"
#include "bridge/bridge.h"
#include "shell/appearance.h"
#include "shell/data/owner.h"
#include "shell/shell_context.h"
#include "shell/shell_window.h"

namespace velmora::shell {

// What Builder::run decided for the whole run, before the toolkit started.
struct RunSettings {
  bool sandbox = false;                       // the web-process sandbox can work on this machine
  bool automation = false;                    // remote automation was asked for, exactly
  std::optional<std::string> data_directory;  // none without a home: the engine's default
};

class Application {
 public:
  // `owner` holds the web data directory for this process, when it takes a lock.
  Application(ShellContext context, bridge::InvokeKey key,
              std::unique_ptr<DataDirectoryOwner> owner, RunSettings settings);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the main loop until the last window is gone, then ends what is left.
  void run(const char* program);

  // What the windows share.
  const ShellContext& context() const { return context_; }
  bridge::Bridge& bridge() { return bridge_; }
  // A window is gone: its record is released, and with the last one the loop stops.
  void window_closed(const std::string& label);

 private:
  // Set-up on the loop's first event.
  static void on_activate(GApplication* app, gpointer self);
  Status set_up();

  // Windows (application.cpp, shell_window.cpp).
  Status create_window(const WindowDefinition& definition);
  // A later start handed over: one more window from the first window's definition.
  bool open_another_window();
  void apply_appearance(bool dark);

  // The engine context, made with the first window (engine_context.cpp).
  Result<EngineContextRecord*> engine_context(const std::string& first_url);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session,
                                                      gpointer self);
  void request_exit();
  void clean_up();

  // Let go of last, once nothing of the engine is left in this process.
  std::unique_ptr<DataDirectoryOwner> owner_;
  ShellContext context_;
  TaskPool tasks_;
  bridge::Bridge bridge_;
  GObjectPtr<GtkApplication> app_;
  bool exiting_ = false;
  const RunSettings settings_;

  // Every window's web data directory is the same, so there is one engine context.
  std::unique_ptr<EngineContextRecord> engine_;
  // After the contexts, so that the windows and their views go first.
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  std::string first_label_;           // the window automation drives
  unsigned handed_over_windows_ = 0;  // numbers the labels of later windows
  AppearanceListener appearance_;
};

}  // namespace velmora::shell
