// Kept apart: the X11 headers define macros (Status, None, ...) that clash with the program's
// names.

#include "shell/display.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace velmora::shell {

void export_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  const char* name = gdk_display_get_name(display);
  if (GDK_IS_X11_DISPLAY(display)) g_setenv("DISPLAY", name, TRUE);
  if (GDK_IS_WAYLAND_DISPLAY(display)) g_setenv("WAYLAND_DISPLAY", name, TRUE);
}

}  // namespace velmora::shell
