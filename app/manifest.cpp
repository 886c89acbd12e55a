#include "app/manifest.h"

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
  w.closable = true;
  w.always_on_top = true;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.decorations = true;
  w.drag_drop_enabled = true;
  return w;
}

}  // namespace

Manifest make_manifest() {
  Manifest m;
  m.identity.product_name = kProductName;
  m.identity.version = kVersion;
  m.identity.identifier = kIdentifier;
  m.windows.push_back(main_window());
  m.freeze_prototype = false;
  return m;
}

Result<PackageDetails> make_package_details() {
  auto version = parse_semantic_version(kVersion);
  if (!version) return Error{std::string("invalid version: ") + kVersion};
  return PackageDetails{
      .name = kProductName,
      .version = *version,
      .authors = "Velmora",
      .description = "Velmora desktop companion",
      .package_name = "velmora",
  };
}

}  // namespace velmora::app
