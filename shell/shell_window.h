#pragma once

// What the shell keeps of each window and engine context.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "base/gobject_ptr.h"
#include "base/result.h"
#include "bridge/bridge.h"
#include "shell/downloads.h"
#include "shell/first_paint.h"
#include "shell/history_keys.h"
#include "shell/recovery/page_recovery.h"
#include "shell/shell_context.h"

namespace velmora::shell {

class Application;

// One web engine context per web data directory, with both schemes registered on it once and the
// downloads of its web views.
struct EngineContextRecord {
  GObjectPtr<WebKitWebContext> context;
  std::unique_ptr<Downloads> downloads;
  // The cookie file still to be handed to the engine with the context's first web view.
  std::optional<std::string> cookie_file;
};

// One window with the web view it holds (which bears the window's label). It connects every
// handler of its own and disconnects them when it goes; the web view's part is released when the
// page closes the view, the rest with the window.
class ShellWindow {
 public:
  // Builds the window from its definition and its web view on `engine`, shows the window and
  // starts the load. Fails when the engine refuses the web view; nothing is left on screen then.
  static Result<std::unique_ptr<ShellWindow>> open(Application& app, const WindowDefinition& d,
                                                   EngineContextRecord& engine);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  GtkWindow* window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }

 private:
  ShellWindow(Application& app, const WindowDefinition& d);
  Status load(const WindowDefinition& d, EngineContextRecord& engine);
  // Starts the definition's load; on Wayland once the window's first frame is out.
  void start_load();
  void stop_waiting_for_first_frame();
  void release_view();

  static void on_first_frame(GdkFrameClock* clock, gpointer self);
  static gboolean on_first_frame_overdue(gpointer self);

  static gboolean on_first_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_window_destroy(GtkWidget* widget, gpointer self);
  static void on_webview_close(WebKitWebView* view, gpointer self);
  static void on_webview_destroy(GtkWidget* widget, gpointer self);

  Application& app_;
  const std::string label_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<PageRecovery> recovery_;        // offline notice and crash recovery of the view
  std::unique_ptr<FirstPaintCover> first_paint_;  // the window's background until the page paints
  std::unique_ptr<HistoryKeys> keys_;  // reload, back and forward keys, through recovery_
  bridge::Attachment bridge_;
  // The load waiting for the window's first frame, with its frame clock handler and a bound.
  std::optional<std::string> pending_url_;
  bool show_view_ = false;
  bool focus_view_ = false;
  GObjectPtr<GdkFrameClock> frame_clock_;
  gulong first_frame_handler_ = 0;
  guint first_frame_bound_ = 0;
};

}  // namespace velmora::shell
