#include "context.h"

#include <glib.h>

#include <stdexcept>

#include "app/icon.h"
#include "app/manifest.h"
#include "base/gobject_ptr.h"

namespace velmora::app {

namespace {

void check_url(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  GPtr<GUri, g_uri_unref> parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error));
  if (!parsed) throw std::runtime_error("invalid window URL " + url + ": " + error->message);
}

}  // namespace

shell::AppContext build_context(origin::AssetTable assets) {
  shell::Manifest manifest = make_manifest();
  for (const auto& window : manifest.app.windows) check_url(window.url);

  auto package = make_package_details();
  if (!package) throw std::runtime_error(package.error().message);

  return shell::AppContext{
      .manifest = std::move(manifest),
      .package = std::move(package).value(),
      .default_window_icon = default_window_icon(),
      .tray_icon = std::nullopt,
      .assets = std::move(assets),
      .authority = std::make_unique<bridge::AccessAuthority>(bridge::compiled_access_table()),
  };
}

}  // namespace velmora::app
