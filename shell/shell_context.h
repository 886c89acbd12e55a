#pragma once

// What the shell is built from: the window definitions and what else of the application context
// it reads. Plain records; the application fills them with its compiled-in values.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/access.h"
#include "origin/asset_table.h"

namespace velmora::shell {

// The settings of one window and its web view that the program's window definition sets (each is
// created and shown at start); every
// other window and web view setting keeps the toolkit's and the engine's default. No theme is
// forced either: the desktop's appearance applies.
struct WindowDefinition {
  // Identity and content.
  std::string label;
  std::string url;  // absolute, parsed when the context is built
  std::string title;

  // Geometry, in logical pixels.
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool center = false;
  bool resizable = true, closable = true;

  // Behaviour and look.
  bool always_on_top = false;
  bool focus = true, focusable = true;
  bool decorations = true;
  bool drag_drop_enabled = true;
};

// RGBA pixels, 8 bits per channel, top row first, rows packed; borrowed from program data.
struct Image {
  std::span<const unsigned char> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The application context as far as the shell reads it; moved whole into the shell's run.
struct ShellContext {
  std::string identifier;  // names the program, its window class and its data directory
  std::optional<std::string> product_name;
  uint64_t version[3] = {0, 0, 0};        // major, minor, patch: what automation sessions are told
  std::vector<WindowDefinition> windows;  // at least one: the first is the main window
  std::optional<Image> default_window_icon;
  std::vector<Image> larger_window_icons;  // offered after the default one
  origin::AssetTable assets;
  std::unique_ptr<bridge::AccessAuthority> authority;
};

}  // namespace velmora::shell
