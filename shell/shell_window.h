#pragma once

// One window with the web view it holds, and what happens when either closes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/gobject_ptr.h"
#include "base/result.h"
#include "bridge/bridge.h"
#include "shell/engine_context.h"
#include "shell/file_drop.h"
#include "shell/first_frame.h"
#include "shell/first_paint.h"
#include "shell/history_keys.h"
#include "shell/recovery/page_recovery.h"
#include "shell/run_settings.h"
#include "shell/shell_context.h"
#include "shell/spelling.h"
#include "shell/window_visibility.h"

namespace velmora::shell {

// A window built from its definition and its web view (which bears the window's label) on the
// engine context. What it holds is listed below its members' comments: everything it or its
// helpers connect is disconnected when they go. The web view's part goes when the page closes the
// view, the rest with the window.
class ShellWindow {
 public:
  // Told, from the main loop once the window's "destroy" has returned, that the window is gone;
  // the owner may release the ShellWindow then.
  using Closed = std::function<void(const std::string& label)>;

  // Builds the window and its web view, shows the window and starts the load. Fails when the
  // engine refuses the web view; nothing is left on screen then. The shell context, the bridge and
  // the engine context must outlive the window; the settings are read while it is opened.
  static Result<std::unique_ptr<ShellWindow>> open(const WindowDefinition& d,
                                                   const ShellContext& shell,
                                                   const RunSettings& settings,
                                                   bridge::Bridge& bridge, EngineContext& engine,
                                                   Closed closed);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  GtkWindow* window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }

 private:
  ShellWindow(const WindowDefinition& d, const ShellContext& shell, const RunSettings& settings,
              EngineContext& engine, Closed closed);
  // The steps of opening, in order.
  Status create_view(const WindowDefinition& d);
  void attach_page(bridge::Bridge& bridge);
  void show();
  void start_load(const WindowDefinition& d);
  // The load itself, once nothing is waited for.
  void load_now();
  void release_view();

  static gboolean on_first_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_window_destroy(GtkWidget* widget, gpointer self);
  static gboolean report_closed(gpointer self);
  static void on_webview_close(WebKitWebView* view, gpointer self);
  static void on_webview_destroy(GtkWidget* widget, gpointer self);

  const std::string label_;
  const ShellContext& shell_;
  EngineContext& engine_;
  Closed closed_;
  const bool wayland_;
  const RecoverySchedule recovery_schedule_;
  const Catalogue catalogue_;

  // The window's part.
  GObjectPtr<GtkWindow> window_;
  std::unique_ptr<ScreenVisibility> visibility_;  // the view hidden while the window is off screen
  bool destroyed_ = false;                        // the window's "destroy" has run
  guint closed_report_ = 0;                       // the idle that reports the end

  // The web view's part.
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<SpellingFocus> spelling_;  // the context's spelling wait, ended by a first edit
  std::unique_ptr<FirstPaintCover> first_paint_;  // the window's background until the page paints
  std::unique_ptr<PageRecovery> recovery_;        // offline notice and crash recovery of the view
  std::unique_ptr<HistoryKeys> keys_;  // reload, back and forward keys, through recovery_
  std::unique_ptr<FileDrops> drops_;   // files dropped from other programs kept from the page
  bridge::Attachment bridge_;
  std::unique_ptr<FirstFrameWait> first_frame_;  // Wayland: the load waiting for the first frame
  std::optional<std::string> pending_url_;
  bool focus_view_ = false;
};

}  // namespace velmora::shell
