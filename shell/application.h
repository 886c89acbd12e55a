#pragma once

// The running application: one per process, created by Builder::run and alive until the process
// exits. It owns the engine context and the registry of windows, and stops the loop when the last
// window is gone. Internal to the shell.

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
#include "shell/engine_context.h"
#include "shell/run_settings.h"
#include "shell/shell_context.h"
#include "shell/shell_window.h"

namespace velmora::shell {

class Application {
 public:
  // `owner` holds the web data directory for this process, when it takes a lock.
  Application(ShellContext context, bridge::InvokeKey key,
              std::unique_ptr<DataDirectoryOwner> owner, RunSettings settings);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the main loop until the last window is gone, then ends what is left; the loop's status.
  int run(const char* program);

 private:
  // Set-up on the loop's first event.
  static void on_activate(GApplication* app, gpointer self);
  Status set_up();

  Status create_window(const WindowDefinition& definition);
  // A later start handed over: one more window from the first window's definition.
  bool open_another_window();
  void apply_appearance(bool dark);

  // A window is gone: it is released, and with the last one the loop stops.
  void window_closed(const std::string& label);
  // The first window's web view, which automation drives.
  WebKitWebView* automation_view() const;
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

  // Every window's web data directory is the same, so there is one engine context, made before
  // the first window.
  std::unique_ptr<EngineContext> engine_;
  // After the context, so that the windows and their views go first.
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  std::string first_label_;           // the window automation drives
  unsigned handed_over_windows_ = 0;  // numbers the labels of later windows
  AppearanceListener appearance_;
};

}  // namespace velmora::shell
