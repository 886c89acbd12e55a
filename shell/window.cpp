// Windows built from their definitions, and what happens when they close.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <vector>

#include "shell/application.h"
#include "shell/ownership.h"
#include "shell/window_visibility.h"

namespace velmora::shell {

namespace {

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

ShellWindow::ShellWindow(Application& app, const WindowDefinition& d)
    : app_(app),
      label_(d.label),
      // GTK keeps toplevels alive until they are destroyed; the window holds a reference of its
      // own.
      window_(share_gobject(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))) {
  GtkWindow* toplevel = window_.get();
  apply_behaviour(toplevel, d);
  apply_geometry(toplevel, d);
  const ShellContext& context = app_.context();
  if (context.default_window_icon) {
    gtk_window_set_icon(toplevel, icon_pixbuf(*context.default_window_icon).get());
    // The larger sizes follow once the window is on screen: the window manager reads the whole
    // icon property before it maps a window, and the four sizes made that ~30 ms later.
    if (!context.larger_window_icons.empty()) {
      g_signal_connect(toplevel, "map-event", G_CALLBACK(on_first_map), this);
    }
  }
  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_window_destroy), this);
  follow_screen_visibility(toplevel);
}

ShellWindow::~ShellWindow() {
  release_view();
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  // A window that failed to get its web view is not left behind, hidden, for the program to wait
  // on; one closed by the user is already on its way.
  if (!gtk_widget_in_destruction(GTK_WIDGET(window_.get()))) {
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }
}

Result<std::unique_ptr<ShellWindow>> ShellWindow::open(Application& app, const WindowDefinition& d,
                                                       EngineContextRecord& engine) {
  std::unique_ptr<ShellWindow> window(new ShellWindow(app, d));
  if (Status loaded = window->load(d, engine); !loaded) return loaded.error();
  return window;
}

gboolean ShellWindow::on_first_map(GtkWidget* widget, GdkEvent*, gpointer self) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), self);
  const ShellContext& context = static_cast<ShellWindow*>(self)->app_.context();
  set_icons(GTK_WINDOW(widget), *context.default_window_icon, context.larger_window_icons);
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
  // Releases this window, its web view's part and every handler it connected; the label is copied
  // first, since the window owns the one it has.
  const std::string label = window->label_;
  window->app_.window_closed(label);
}

Status Application::create_window(const WindowDefinition& d) {
  if (windows_.contains(d.label)) return Error{"a window with the label `" + d.label + "` exists"};
  auto engine = engine_context(d.url);
  if (!engine) return engine.error();
  auto window = ShellWindow::open(*this, d, **engine);
  if (!window) return window.error();
  windows_.emplace(d.label, std::move(window).value());
  if (first_label_.empty()) first_label_ = d.label;
  // The desktop's appearance is asked for when the first window exists, without waiting for it.
  appearance_.start([this](bool dark) { apply_appearance(dark); });
  return Done{};
}

bool Application::open_another_window() {
  if (exiting_) return false;  // the program is ending: the later start becomes the owner
  auto first = std::ranges::find_if(context_.windows, &WindowDefinition::create);
  if (first == context_.windows.end()) return false;
  WindowDefinition definition = *first;
  // Later windows are numbered from 2 as they are asked for, past any label another window has.
  do {
    definition.label = nth_window_label(first->label, ++handed_over_windows_ + 1);
  } while (windows_.contains(definition.label));
  if (Status created = create_window(definition); !created) return false;
  gtk_window_present(windows_.at(definition.label)->window());
  return true;
}

void Application::window_closed(const std::string& label) {
  windows_.erase(label);
  if (windows_.empty()) request_exit();
}

void Application::apply_appearance(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace velmora::shell
