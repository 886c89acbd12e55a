#pragma once

// Whether a window is on screen, told to the engine. The engine takes its page for hidden only
// when the web view is unmapped or the toolkit reports the window iconified; a window manager that
// unmaps a window for another workspace, or shades it, and a Wayland compositor that stops showing
// one, report neither, and the page went on painting at full rate for nobody. While the window is
// off screen its content is unmapped, which the engine sees as hidden; it is mapped again, with
// the keyboard focus it had, as soon as the window is back.

#include <gtk/gtk.h>

namespace velmora::shell {

// For the life of the window; it may be called before the window is realized.
void follow_screen_visibility(GtkWindow* window);

}  // namespace velmora::shell
