// A window built from its definition, the web view it holds, and what happens when either closes.

#include "shell/shell_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

#include "shell/emoji_style.h"

namespace velmora::shell {

namespace {

// The engine's construction of a web view on its own frame: the engine keeps a few objects of each
// construction for the life of the process, and the leak checker's list of them names this
// function, so that nothing else the program does around it is left unchecked.
[[gnu::noinline]] WebKitWebView* new_engine_web_view(WebKitWebContext* context,
                                                     WebKitSettings* settings,
                                                     WebKitUserContentManager* content,
                                                     bool automated) {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                      settings, "user-content-manager", content,
                                      "is-controlled-by-automation", automated, nullptr));
}

GObjectPtr<WebKitSettings> engine_settings() {
  auto settings = adopt_gobject(webkit_settings_new());
  webkit_settings_set_enable_webgl(settings.get(), TRUE);
  webkit_settings_set_enable_webaudio(settings.get(), TRUE);
  webkit_settings_set_enable_page_cache(settings.get(), TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  return settings;
}

GObjectPtr<GdkPixbuf> icon_pixbuf(const Image& image) {
  // The pixels stay in program data; the pixbuf only borrows them.
  return adopt_gobject(gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr));
}

// The default size first: the toolkit shows the first icon of the list where it needs one size.
void set_icons(GtkWindow* window, const Image& first, const std::vector<Image>& larger) {
  std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
  pixbufs.push_back(icon_pixbuf(first));
  for (const Image& image : larger) pixbufs.push_back(icon_pixbuf(image));
  GList* list = nullptr;
  for (auto it = pixbufs.rbegin(); it != pixbufs.rend(); ++it)
    list = g_list_prepend(list, it->get());
  // The window takes references of its own.
  gtk_window_set_icon_list(window, list);
  g_list_free(list);
}

void apply_geometry(GtkWindow* window, const WindowDefinition& d) {
  gtk_window_set_default_size(window, static_cast<int>(d.width), static_cast<int>(d.height));
  GdkGeometry hints{};
  int mask = 0;
  if (d.min_width || d.min_height) {
    hints.min_width = static_cast<int>(d.min_width.value_or(0));
    hints.min_height = static_cast<int>(d.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(mask));
  gtk_window_set_resizable(window, d.resizable);
  if (d.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

void apply_behaviour(GtkWindow* window, const WindowDefinition& d) {
  gtk_window_set_title(window, d.title.c_str());
  gtk_window_set_decorated(window, d.decorations);
  gtk_window_set_deletable(window, d.closable);
  gtk_window_set_keep_above(window, d.always_on_top);
  gtk_window_set_accept_focus(window, d.focusable);
  gtk_window_set_focus_on_map(window, d.focus);
}

}  // namespace

ShellWindow::ShellWindow(const WindowDefinition& d, const ShellContext& shell,
                         const RunSettings& settings, EngineContext& engine, Closed closed)
    : label_(d.label),
      shell_(shell),
      engine_(engine),
      closed_(std::move(closed)),
      wayland_(settings.platform == Platform::kWayland),
      recovery_schedule_(settings.recovery),
      catalogue_(settings.catalogue),
      // GTK keeps toplevels alive until they are destroyed; the window holds a reference of its
      // own.
      window_(share_gobject(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))) {
  GtkWindow* toplevel = window_.get();
  apply_behaviour(toplevel, d);
  apply_geometry(toplevel, d);
  if (shell_.default_window_icon) {
    gtk_window_set_icon(toplevel, icon_pixbuf(*shell_.default_window_icon).get());
    // The larger sizes follow once the window is on screen: the window manager reads the whole
    // icon property before it maps a window, and the four sizes made that ~30 ms later.
    if (!shell_.larger_window_icons.empty()) {
      g_signal_connect(toplevel, "map-event", G_CALLBACK(on_first_map), this);
    }
  }
  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_window_destroy), this);
  visibility_ = std::make_unique<ScreenVisibility>(toplevel, wayland_);
}

ShellWindow::~ShellWindow() {
  g_clear_handle_id(&closed_report_, g_source_remove);
  first_frame_.reset();
  release_view();
  visibility_.reset();
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  // A window that failed to get its web view is not left behind, hidden, for the program to wait
  // on; one closed by the user is gone already.
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

Result<std::unique_ptr<ShellWindow>> ShellWindow::open(const WindowDefinition& d,
                                                       const ShellContext& shell,
                                                       const RunSettings& settings,
                                                       bridge::Bridge& bridge,
                                                       EngineContext& engine, Closed closed) {
  std::unique_ptr<ShellWindow> window(
      new ShellWindow(d, shell, settings, engine, std::move(closed)));
  if (Status created = window->create_view(d); !created) return created.error();
  window->attach_page(bridge);
  window->show();
  window->start_load(d);
  return window;
}

gboolean ShellWindow::on_first_map(GtkWidget* widget, GdkEvent*, gpointer self) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), self);
  const ShellContext& shell = static_cast<ShellWindow*>(self)->shell_;
  set_icons(GTK_WINDOW(widget), *shell.default_window_icon, shell.larger_window_icons);
  return FALSE;
}

gboolean ShellWindow::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  // The toolkit never destroys a window on its own; the shell does, and the page is not asked to
  // confirm.
  gtk_widget_destroy(widget);
  return TRUE;
}

void ShellWindow::on_window_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  window->destroyed_ = true;
  // The owner releases this window, with everything it connected, once the signal has returned.
  if (window->closed_report_ == 0) {
    window->closed_report_ = g_idle_add_full(G_PRIORITY_DEFAULT, report_closed, self, nullptr);
  }
}

gboolean ShellWindow::report_closed(gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  window->closed_report_ = 0;
  // The owner may release this window here: nothing of it is touched after the call.
  Closed closed = window->closed_;
  closed(window->label_);
  return G_SOURCE_REMOVE;
}

Status ShellWindow::create_view(const WindowDefinition& d) {
  auto content = adopt_gobject(webkit_user_content_manager_new());
  add_emoji_style(content.get());
  auto settings = engine_settings();
  // A new web view is floating; the window adds its own reference when it takes the view.
  view_ = adopt_gobject(
      new_engine_web_view(engine_.context(), settings.get(), content.get(), engine_.automated()));
  if (!view_) return Error{"the web engine refused to create the web view"};
  WebKitWebView* web_view = view_.get();
  // The window's geometry hints carry the minimum to an X11 window manager; on Wayland GTK 3
  // keeps only what its content asks for, so the web view, the whole content, asks for it too.
  if (d.min_width || d.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(web_view), d.min_width ? int(*d.min_width) : -1,
                                d.min_height ? int(*d.min_height) : -1);
  }
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(web_view)) {
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  }
  // Closing, page loads, crashes, load failures, file drops, the first paint and the first edit
  // are handled here (downloads are the context's): navigation, new windows, titles and
  // permissions keep the engine's own behaviour, so no second window is ever created and no
  // permission is granted by the shell.
  spelling_ = std::make_unique<SpellingFocus>(web_view, engine_.spelling());
  first_paint_ = std::make_unique<FirstPaintCover>(web_view, window_.get());
  g_signal_connect(web_view, "close", G_CALLBACK(on_webview_close), this);
  g_signal_connect(web_view, "destroy", G_CALLBACK(on_webview_destroy), this);
  recovery_ = std::make_unique<PageRecovery>(web_view, d.url, recovery_schedule_, catalogue_);
  keys_ = std::make_unique<HistoryKeys>(web_view, *recovery_);
  if (d.drag_drop_enabled) drops_ = std::make_unique<FileDrops>(web_view);
  return Done{};
}

void ShellWindow::attach_page(bridge::Bridge& bridge) {
  WebKitWebView* web_view = view_.get();
  bridge::PageSettings page{label_, label_};
  bridge.add_page_scripts(webkit_web_view_get_user_content_manager(web_view), page);
  bridge_ = bridge.attach(web_view, page);
}

void ShellWindow::show() {
  // The window alone, with its background, is shown before the first load: starting the confined
  // web process blocks the main thread for a while, and an X window manager maps the window
  // meanwhile once the request has left. The web view is realized after the load has started, so
  // the load waits for nothing but the window.
  GtkWidget* toplevel = GTK_WIDGET(window_.get());
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view_.get()));
  gtk_widget_show(toplevel);
  gdk_display_flush(gtk_widget_get_display(toplevel));
  engine_.start_cookie_storage();
}

void ShellWindow::start_load(const WindowDefinition& d) {
  pending_url_ = d.url;
  focus_view_ = d.focus;
  // On Wayland the load that blocks the loop waits for the window's first frame.
  if (wayland_) {
    first_frame_ = FirstFrameWait::start(window_.get(), [this] { load_now(); });
    if (first_frame_) return;
  }
  load_now();
}

void ShellWindow::load_now() {
  first_frame_.reset();
  if (!pending_url_ || !view_) return;
  WebKitWebView* web_view = view_.get();
  // The definition's URL is loaded as it is; the internal origin's handler keeps its origin.
  webkit_web_view_load_uri(web_view, pending_url_->c_str());
  pending_url_.reset();
  gtk_widget_show(GTK_WIDGET(web_view));
  if (focus_view_) gtk_widget_grab_focus(GTK_WIDGET(web_view));
}

void ShellWindow::release_view() {
  first_frame_.reset();
  first_paint_.reset();
  keys_.reset();
  recovery_.reset();
  drops_.reset();
  bridge_ = {};
  spelling_.reset();
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
  view_.reset();
}

void ShellWindow::on_webview_close(WebKitWebView* view, gpointer) {
  // A page that closes itself takes only its web view; the window stays until it is closed.
  gtk_widget_destroy(GTK_WIDGET(view));
}

void ShellWindow::on_webview_destroy(GtkWidget*, gpointer self) {
  // The page closed its view; the window stays, empty, until it is closed.
  static_cast<ShellWindow*>(self)->release_view();
}
}  // namespace velmora::shell
