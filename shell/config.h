#pragma once

// What the shell is built from: the application manifest with its window definitions, the package
// details, the default window icon, and the application context that carries them all. These are
// plain records; the application fills them with its compiled-in values.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/access.h"
#include "origin/asset_table.h"

namespace velmora::shell {

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // empty when absent
  std::string build_metadata;  // empty when absent
  bool operator==(const SemanticVersion&) const = default;
};

// Parses a Semantic Versioning 2.0.0 text; nothing when it is not one.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct Position {
  double x = 0, y = 0;
};

// Every setting of one window and its web view, named after its configuration key.
struct WindowDefinition {
  // Identity and content.
  std::string label;
  bool create = true;
  std::string url;  // absolute, parsed when the context is built
  std::string title;

  // Geometry, in logical pixels.
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> prevent_overflow;  // margin kept to the monitor's work area
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;

  // Behaviour and look.
  bool always_on_top = false, always_on_bottom = false;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, transparent = false, shadow = true;
  bool skip_taskbar = false, visible_on_all_workspaces = false, content_protected = false;
  std::optional<std::string> theme;
  std::optional<uint32_t> background_color;  // 0xRRGGBBAA
  std::optional<std::string> parent;
  std::optional<std::string> window_classname;
  enum class TitleBarStyle {
    kVisible,
    kTransparent,
    kOverlay
  } title_bar_style = TitleBarStyle::kVisible;
  std::optional<Position> traffic_light_position;
  bool hidden_title = false;
  std::optional<std::string> tabbing_identifier;
  bool accept_first_mouse = false;
  bool no_redirection_bitmap = false;
  std::optional<std::string> window_effects;

  // The web view.
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy_url;
  bool incognito = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<uint8_t, 16>> data_store_identifier;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> background_throttling;
  enum class ScrollBarStyle {
    kDefault,
    kFluentOverlay
  } scroll_bar_style = ScrollBarStyle::kDefault;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  bool limit_navigations_to_app_bound_domains = false;
  bool general_autofill_enabled = true;
  std::optional<std::string> activity_name, created_by_activity_name, requested_by_scene_identifier;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool dangerous_disable_asset_csp_modification = false;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::string pattern = "brownfield";
  std::vector<std::string> capabilities;
  std::optional<std::map<std::string, std::string>> headers;
};

struct Manifest {
  struct Identity {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
  } identity;

  struct Application {
    std::vector<WindowDefinition> windows;
    std::optional<std::string> tray_icon;
    std::optional<std::string> directory_override;
    bool register_identifier = false;  // single-instance identity with the desktop
    bool with_global_api = false;
    bool macos_private_api = false;
    SecuritySettings security;
  } app;

  struct Build {
    std::string frontend_dist;
    std::optional<std::string> runner;
  } build;

  struct Bundle {
    std::vector<std::string> icons;
  } bundle;

  std::map<std::string, std::string> plugins;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// RGBA pixels, 8 bits per channel, top row first, rows packed; borrowed from program data.
struct Image {
  std::span<const unsigned char> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Built once on the context thread and moved whole into the shell.
struct AppContext {
  Manifest manifest;
  PackageDetails package;
  std::optional<Image> default_window_icon;
  std::optional<Image> tray_icon;
  origin::AssetTable assets;
  std::unique_ptr<bridge::AccessAuthority> authority;
};

}  // namespace velmora::shell
