#include "manifest.h"

#ifndef VELMORA_HOME_URL
#error "VELMORA_HOME_URL must be set by the build"
#endif

namespace velmora::app {

namespace {

shell::WindowDefinition main_window() {
  shell::WindowDefinition w;
  w.label = "main";
  w.create = true;
  w.url = VELMORA_HOME_URL;
  w.title = kProductName;

  w.width = 430;
  w.height = 760;
  w.min_width = 360;
  w.min_height = 600;
  w.center = true;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.fullscreen = false;
  w.maximized = false;

  w.always_on_top = true;
  w.always_on_bottom = false;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.decorations = true;
  w.transparent = false;
  w.shadow = true;
  w.skip_taskbar = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;

  w.incognito = false;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;
  w.javascript_disabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.scroll_bar_style = shell::WindowDefinition::ScrollBarStyle::kDefault;
  w.allow_link_preview = true;
  w.disable_input_accessory_view = false;
  w.limit_navigations_to_app_bound_domains = false;
  w.general_autofill_enabled = true;
  return w;
}

}  // namespace

shell::Manifest make_manifest() {
  shell::Manifest m;
  m.identity.product_name = kProductName;
  m.identity.version = kVersion;
  m.identity.identifier = kIdentifier;

  m.app.windows.push_back(main_window());
  m.app.register_identifier = false;
  m.app.security.freeze_prototype = false;
  m.app.security.asset_protocol_enabled = false;
  m.app.security.pattern = "brownfield";

  m.build.frontend_dist = "../dist";
  m.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.png"};
  return m;
}

Result<shell::PackageDetails> make_package_details() {
  auto version = shell::parse_semantic_version(kVersion);
  if (!version) return Error{std::string("invalid version: ") + kVersion};
  return shell::PackageDetails{
      .name = kProductName,
      .version = *version,
      .authors = "Velmora",
      .description = "Velmora desktop companion",
      .package_name = "velmora",
  };
}

}  // namespace velmora::app
