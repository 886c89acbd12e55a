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
  if (d.max_width || d.max_height) {
    hints.max_width = d.max_width ? static_cast<int>(*d.max_width) : G_MAXSHORT;
    hints.max_height = d.max_height ? static_cast<int>(*d.max_height) : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(mask));
  gtk_window_set_resizable(window, d.resizable);
  if (d.x && d.y) {
    gtk_window_move(window, static_cast<int>(*d.x), static_cast<int>(*d.y));
  } else if (d.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (d.maximized) gtk_window_maximize(window);
  if (d.fullscreen) gtk_window_fullscreen(window);
}

void apply_behaviour(GtkWindow* window, const WindowDefinition& d) {
  gtk_window_set_title(window, d.title.c_str());
  gtk_window_set_decorated(window, d.decorations);
  gtk_window_set_deletable(window, d.closable);
  gtk_window_set_keep_above(window, d.always_on_top);
  gtk_window_set_keep_below(window, d.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
  gtk_window_set_accept_focus(window, d.focusable);
  gtk_window_set_focus_on_map(window, d.focus);
  if (d.visible_on_all_workspaces) gtk_window_stick(window);
}

}  // namespace

Status Application::create_window(const WindowDefinition& d) {
  if (windows_.contains(d.label)) return Error{"a window with the label `" + d.label + "` exists"};

  // GTK keeps toplevels alive until they are destroyed; the record holds a reference of its own.
  auto window = share_gobject(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  apply_behaviour(window.get(), d);
  apply_geometry(window.get(), d);
  auto [it, inserted] =
      windows_.emplace(d.label, std::make_unique<WindowRecord>(*this, d.label, std::move(window)));
  WindowRecord& record = *it->second;
  GtkWindow* toplevel = record.window.get();
  if (context_.default_window_icon) {
    gtk_window_set_icon(toplevel, icon_pixbuf(*context_.default_window_icon).get());
    // The larger sizes follow once the window is on screen: the window manager reads the whole
    // icon property before it maps a window, and the four sizes made that ~30 ms later.
    if (!context_.larger_window_icons.empty()) {
      g_signal_connect(toplevel, "map-event", G_CALLBACK(on_first_map), &record);
    }
  }
  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete_event), &record);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_window_destroy), &record);
  follow_screen_visibility(toplevel);
  if (first_label_.empty()) first_label_ = d.label;

  Status prepared = prepare_webview(record, d);
  // The desktop's appearance is asked for when the first window exists, without waiting for it.
  // Its listener's thread reads the environment, so it starts once the first engine context has
  // written its variables there.
  appearance_.start([this](bool dark) { apply_appearance(dark); });
  return prepared;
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
  if (Status created = create_window(definition); !created) {
    // A window that got no web view is not left behind, hidden, for the program to wait on.
    if (auto made = windows_.find(definition.label); made != windows_.end()) {
      gtk_widget_destroy(GTK_WIDGET(made->second->window.get()));
    }
    return false;
  }
  gtk_window_present(windows_.at(definition.label)->window.get());
  return true;
}

void Application::apply_appearance(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

gboolean Application::on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), data);
  const ShellContext& context = static_cast<WindowRecord*>(data)->app.context_;
  set_icons(GTK_WINDOW(widget), *context.default_window_icon, context.larger_window_icons);
  return FALSE;
}

gboolean Application::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  // The toolkit never destroys a window on its own; the shell does. Nobody can ask to keep it (see
  // runtime.h) and the page is not asked to confirm.
  gtk_widget_destroy(widget);
  return TRUE;
}

void Application::on_window_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  Application& app = record->app;
  // Releases the record, its web view's part and every handler it connected; the key is copied
  // first, since the record owns the one it has.
  const std::string label = record->label;
  app.windows_.erase(label);
  if (app.windows_.empty()) app.request_exit();
}

}  // namespace velmora::shell
