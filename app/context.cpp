/*
 * Gathers the compiled-in manifest, icons and access table with the given assets into one
 * AppContext, then unpacks such a context into the structure the shell runs on. Window URLs are
 * checked before anything is assembled, so a bad one throws and no context exists. Both steps take
 * their argument by value and move out of it.
 */
#include "app/context.h"

#include <glib.h>

#include <stdexcept>

#include "app/icon.h"
#include "app/manifest.h"
#include "base/gobject_ptr.h"

namespace velmora::app {

namespace {

// Only whether the URL parses matters: the GUri is freed on return and the window keeps its
// string.
void check_url(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  GUriPtr parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error));
  if (!parsed) throw std::runtime_error("invalid window URL " + url + ": " + error->message);
}

}  // namespace

AppContext build_context(origin::AssetTable assets) {
  Manifest manifest = make_manifest();
  for (const auto& window : manifest.windows) check_url(window.url);

  return AppContext{
      .manifest = std::move(manifest),
      .default_window_icon = default_window_icon(),
      .larger_window_icons = larger_window_icons(),
      .assets = std::move(assets),
      .authority = std::make_unique<bridge::AccessAuthority>(bridge::compiled_access_table()),
  };
}

shell::ShellContext shell_context(AppContext context) {
  return shell::ShellContext{
      .identifier = std::move(context.manifest.identifier),
      .product_name = std::move(context.manifest.product_name),
      .version = {kVersion[0], kVersion[1], kVersion[2]},
      .windows = std::move(context.manifest.windows),
      .default_window_icon = context.default_window_icon,
      .larger_window_icons = std::move(context.larger_window_icons),
      .assets = std::move(context.assets),
      .authority = std::move(context.authority),
  };
}

}  // namespace velmora::app
