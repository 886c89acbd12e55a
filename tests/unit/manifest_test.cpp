/*
 * Pins the fixed configuration the program starts from, so that a changed default shows up as a
 * failing test. The manifest tests each build a fresh manifest and compare its identity, bundle,
 * security settings and single window with literal values. The package test checks that the
 * version text has been parsed into its parts. The last test builds the whole context from the
 * embedded assets and checks that manifest, icon, assets and authority arrive in it together.
 */
#include "app/manifest.h"
#include "app/context.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(Manifest, IdentityBuildAndBundle) {
  auto m = make_manifest();
  EXPECT_EQ(m.identity.product_name, "Velmora");
  EXPECT_EQ(m.identity.version, "0.1.0");
  EXPECT_EQ(m.identity.identifier, "dating.velmora.client");
  // Where such a field is an optional, EXPECT_FALSE passes only if it is empty; one holding false
  // or an empty string would fail.
  EXPECT_FALSE(m.identity.main_binary_name);
  EXPECT_FALSE(m.identity.schema);
  EXPECT_FALSE(m.app.tray_icon);
  EXPECT_FALSE(m.app.directory_override);
  EXPECT_FALSE(m.app.register_identifier);
  EXPECT_FALSE(m.app.with_global_api);
  EXPECT_FALSE(m.app.macos_private_api);
  EXPECT_EQ(m.build.frontend_dist, "../dist");
  EXPECT_FALSE(m.build.runner);
  // The outer parentheses keep the commas in the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(m.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.png"}));
  EXPECT_TRUE(m.plugins.empty());
}

TEST(Manifest, SecurityGrantsNothing) {
  // A temporary manifest lives as long as s because s binds to a member reached by plain member
  // access. Going through a function that returns a reference would leave s dangling.
  const auto& s = make_manifest().app.security;
  EXPECT_FALSE(s.csp);
  EXPECT_FALSE(s.dev_csp);
  EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_protocol_scope.empty());
  EXPECT_EQ(s.pattern, "brownfield");
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_FALSE(s.headers);
}

TEST(Manifest, MainWindowDefinition) {
  auto m = make_manifest();
  // An assertion rather than an expectation, because the next statement indexes the first window.
  ASSERT_EQ(m.app.windows.size(), 1u);
  // Refers into m, which therefore has to stay a named variable for the rest of the test.
  const auto& w = m.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, VELMORA_HOME_URL);
  EXPECT_EQ(w.title, "Velmora");
  EXPECT_EQ(w.width, 430);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 360);
  EXPECT_EQ(w.min_height, 600);
  // No upper size limit and no fixed position are set; placement is left to the center flag.
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.prevent_overflow);
  // Each flag is paired with its name so that a failure in the loop says which one differed. A
  // flag added to the window definition is not covered until it is entered here or in the table of
  // disabled ones.
  const std::pair<const char*, bool> flags[] = {
      {"resizable", w.resizable},
      {"maximizable", w.maximizable},
      {"minimizable", w.minimizable},
      {"closable", w.closable},
      {"alwaysOnTop", w.always_on_top},
      {"visible", w.visible},
      {"focus", w.focus},
      {"focusable", w.focusable},
      {"decorations", w.decorations},
      {"shadow", w.shadow},
      {"dragDropEnabled", w.drag_drop_enabled},
      {"allowLinkPreview", w.allow_link_preview},
      {"generalAutofillEnabled", w.general_autofill_enabled},
  };
  for (auto [name, value] : flags) EXPECT_TRUE(value) << name;
  const std::pair<const char*, bool> off[] = {
      {"fullscreen", w.fullscreen},
      {"maximized", w.maximized},
      {"alwaysOnBottom", w.always_on_bottom},
      {"transparent", w.transparent},
      {"skipTaskbar", w.skip_taskbar},
      {"visibleOnAllWorkspaces", w.visible_on_all_workspaces},
      {"contentProtected", w.content_protected},
      {"hiddenTitle", w.hidden_title},
      {"acceptFirstMouse", w.accept_first_mouse},
      {"noRedirectionBitmap", w.no_redirection_bitmap},
      {"incognito", w.incognito},
      {"zoomHotkeysEnabled", w.zoom_hotkeys_enabled},
      {"javascriptDisabled", w.javascript_disabled},
      {"browserExtensionsEnabled", w.browser_extensions_enabled},
      {"useHttpsScheme", w.use_https_scheme},
      {"disableInputAccessoryView", w.disable_input_accessory_view},
      {"limitNavigationsToAppBoundDomains", w.limit_navigations_to_app_bound_domains},
  };
  for (auto [name, value] : off) EXPECT_FALSE(value) << name;
  EXPECT_FALSE(w.theme);
  EXPECT_FALSE(w.background_color);
  EXPECT_FALSE(w.parent);
  EXPECT_FALSE(w.user_agent);
  EXPECT_FALSE(w.proxy_url);
  EXPECT_FALSE(w.data_directory);
  EXPECT_FALSE(w.data_store_identifier);
  EXPECT_FALSE(w.devtools);
  EXPECT_FALSE(w.additional_browser_args);
  EXPECT_EQ(w.scroll_bar_style, shell::WindowDefinition::ScrollBarStyle::kDefault);
  EXPECT_EQ(w.title_bar_style, shell::WindowDefinition::TitleBarStyle::kVisible);
}

TEST(PackageDetails, VersionIsParsed) {
  auto package = make_package_details();
  // Has to hold before the arrow operator is used on the result.
  ASSERT_TRUE(package.ok());
  EXPECT_EQ(package->name, "Velmora");
  // Version 0.1.0 gives the numbers 0, 1 and 0, and the two remaining text parts stay empty.
  EXPECT_EQ(package->version, (shell::SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_EQ(package->authors, "Velmora");
  EXPECT_EQ(package->description, "Velmora desktop companion");
  EXPECT_EQ(package->package_name, "velmora");
}

TEST(Context, CarriesEverythingBuiltOnce) {
  auto context = build_context(origin::AssetTable::embedded());
  EXPECT_EQ(context.manifest.app.windows.size(), 1u);
  // Stops the test before the icon is dereferenced on the next line.
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_FALSE(context.tray_icon);
  EXPECT_TRUE(context.assets.read("/index.html"));
  EXPECT_NE(context.authority, nullptr);
}

}  // namespace
}  // namespace velmora::app
