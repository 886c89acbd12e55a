/*
 * Fills the manifest from compile-time constants: the identity strings and a single window that
 * opens the build's home URL.
 */
#include "app/manifest.h"

#ifndef VELMORA_HOME_URL
#error "VELMORA_HOME_URL must be set by the build"
#endif

namespace velmora::app {

namespace {

shell::WindowDefinition main_window() {
  shell::WindowDefinition w;
  w.label = "main";
  w.url = VELMORA_HOME_URL;
  w.title = kProductName;
  w.width = 430;
  w.height = 760;
  // The starting size of 430 x 760 must stay at or above this minimum.
  w.min_width = 360;
  w.min_height = 600;
  w.center = true;
  w.resizable = true;
  w.closable = true;
  w.always_on_top = true;
  w.focus = true;
  w.focusable = true;
  w.decorations = true;
  w.drag_drop_enabled = true;
  return w;
}

}  // namespace

Manifest make_manifest() { return Manifest{kIdentifier, kProductName, {main_window()}}; }

}  // namespace velmora::app
