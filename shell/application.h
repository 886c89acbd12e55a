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
#include "shell/config.h"
#include "shell/data_owner.h"
#include "shell/runtime.h"

namespace velmora::shell {

class Application {
 public:
  // `owner` holds the web data directory for this process, when it takes a lock.
  Application(ShellContext context, bridge::InvokeKey key,
              std::unique_ptr<DataDirectoryOwner> owner);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the main loop until the last window is gone, then ends what is left.
  void run(const char* program);

 private:
  // Set-up on the loop's first event.
  static void on_activate(GApplication* app, gpointer self);
  Status set_up();

  // Windows (window.cpp).
  Status create_window(const WindowDefinition& definition);
  // A later start handed over: one more window from the first window's definition.
  bool open_another_window();
  static gboolean on_first_map(GtkWidget* widget, GdkEvent* event, gpointer record);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer record);
  static void on_window_destroy(GtkWidget* widget, gpointer record);
  void apply_appearance(bool dark);

  // Web views (webview.cpp).
  Status prepare_webview(WindowRecord& window, const WindowDefinition& definition);
  Result<std::optional<std::string>> settle_data_directory();
  Result<EngineContextRecord*> engine_context(const std::optional<std::string>& data_directory,
                                              const std::string& first_url);
  void register_schemes(EngineContextRecord& engine, const std::string& window_origin);
  GObjectPtr<WebKitWebView> create_view(const EngineContextRecord& engine,
                                        const WindowDefinition& definition,
                                        WebKitUserContentManager* content);
  void connect_view(WindowRecord& window);
  void attach_cookie_storage(EngineContextRecord& engine);
  static void on_webview_close(WebKitWebView* view, gpointer record);
  static void on_webview_destroy(GtkWidget* widget, gpointer record);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session,
                                                      gpointer self);
  static void keep_drops_from_page(WebKitWebView* view);

  void request_exit();
  void clean_up();

  // Let go of last, once nothing of the engine is left in this process.
  std::unique_ptr<DataDirectoryOwner> owner_;
  ShellContext context_;
  TaskPool tasks_;
  bridge::Bridge bridge_;
  GObjectPtr<GtkApplication> app_;
  bool exiting_ = false;

  std::map<std::optional<std::string>, EngineContextRecord> engine_contexts_;
  // After the contexts, so that the windows and their views go first.
  std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
  std::string first_label_;           // the window automation drives
  unsigned handed_over_windows_ = 0;  // numbers the labels of later windows
  bool automation_context_created_ = false;
  AppearanceListener appearance_;
};

}  // namespace velmora::shell
