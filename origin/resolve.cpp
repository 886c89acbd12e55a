/*
 * Answers requests to the internal origin out of the asset table. answer cuts the path from the
 * URI, resolve_asset turns it into candidate keys and takes the first that can be read, and
 * media_type labels the bytes by content and name. build_response wraps the result as a 200, or as
 * a 500 carrying the error text. make_request checks the URI and method before a Request exists.
 */
#include "origin/resolve.h"

#include <glib.h>

#include <array>

#include "base/gobject_ptr.h"
#include "base/text.h"
#include "origin/sniff.h"

namespace velmora::origin {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kPage = "/index.html";

struct ExtensionType {
  std::string_view extension;
  std::string_view media_type;
};

constexpr std::array kExtensionTypes = {
    ExtensionType{"js", "text/javascript"},
    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"bin", "application/octet-stream"},
    ExtensionType{"css", "text/css"},
    ExtensionType{"less", "text/css"},
    ExtensionType{"sass", "text/css"},
    ExtensionType{"styl", "text/css"},
    ExtensionType{"csv", "text/csv"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"mp4", "video/mp4"},
    ExtensionType{"rtf", "application/rtf"},
    ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"txt", "text/plain"},
    ExtensionType{"html", "text/html"},
    ExtensionType{"json", "application/json"},
    ExtensionType{"jsonld", "application/ld+json"},
};

}  // namespace

Result<Request> make_request(std::string uri, std::string method) {
  // As lenient as the engine itself: anything with a scheme that parses at all is served.
  auto flags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS | G_URI_FLAGS_PARSE_RELAXED);
  if (!g_uri_is_valid(uri.c_str(), flags, nullptr) || !is_http_token(method)) {
    return Error{"Internal server error: could not create request."};
  }
  return Request{std::move(uri), std::move(method)};
}

std::string extract_path(std::string_view uri) {
  // The query and fragment go first, so neither can end up in an asset key. A URI of another
  // origin gives an empty path, which resolve_asset treats like the root.
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (!uri.starts_with(kInternalOrigin)) return {};
  return std::string(uri.substr(kInternalOrigin.size()));
}

Result<Asset> resolve_asset(const AssetTable& assets, std::string_view path) {
  // One trailing slash is dropped before decoding, so "/docs/" is looked up as "/docs", then
  // "/docs.html", "/docs/index.html" and finally "/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);

  std::string name;
  if (decoded.empty()) {
    name = "index.html";
  } else if (decoded.front() == '/') {
    name = decoded.substr(1);
  } else {
    name = std::move(decoded);
  }
  // The name still starts with a slash when the decoded path began with two: "//a" leaves "/a",
  // which already is a key.
  std::string key = name.starts_with('/') ? name : "/" + name;

  // The page is the last resort, so every request of this program's table finds something.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 std::string(kPage)};
  for (const std::string& candidate : candidates) {
    std::optional<std::string> bytes = assets.read(candidate);
    // read gives nothing for a corrupt entry as well as for an absent one, so both move on to the
    // next candidate.
    if (!bytes) continue;
    if (candidate.ends_with(".html")) *bytes = utf8_lossy(*bytes);
    // The requested name counts here, not the candidate that matched. The type must be settled
    // before the bytes are moved out below.
    std::string type = media_type(*bytes, name);
    return Asset{std::move(*bytes), std::move(type)};
  }
  return Error{"asset not found: " + name};
}

std::string media_type(std::string_view bytes, std::string_view name) {
  // Sniffing would call an SVG document XML or HTML; its name is more telling.
  if (!name.ends_with(".svg")) {
    std::optional<std::string_view> sniffed = sniff(bytes);
    // Scripts and stylesheets have no telling signature and may sniff as plain text, so that
    // verdict is treated as undecided and the extension chooses: "app.css" becomes text/css.
    if (sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  return std::string(media_type_for_extension(name));
}

std::string_view media_type_for_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // Without a dot the whole name serves as the extension, so a file named "js" counts as a script.
  // The comparison is case-sensitive; "APP.JS" falls through to text/html.
  std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (const ExtensionType& entry : kExtensionTypes) {
    if (entry.extension == extension) return entry.media_type;
  }
  return "text/html";
}

Response build_response(const AssetTable& assets, std::string_view path,
                        std::string_view window_origin) {
  Result<Asset> asset = resolve_asset(assets, path);
  if (!asset) {
    // The origin header is sent on failures too, so that a cross-origin page can read the error
    // text.
    return Response{500,
                    {{"content-type", "text/plain"},
                     {"Access-Control-Allow-Origin", std::string(window_origin)}},
                    asset.error().message};
  }
  Response response{200, {{"Access-Control-Allow-Origin", std::string(window_origin)}}, {}};
  response.headers.emplace_back("content-type", asset->media_type);
  response.body = std::move(asset->bytes);
  return response;
}

Response answer(const AssetTable& assets, const Request& request, std::string_view window_origin) {
  return build_response(assets, extract_path(request.uri), window_origin);
}

}  // namespace velmora::origin
