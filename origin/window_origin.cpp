#include "origin/window_origin.h"

#include <glib.h>

#include "base/gobject_ptr.h"

namespace velmora::origin {

namespace {

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// Schemes whose hosts are domains: the engine compares their origins in lower case.
bool has_domain_host(std::string_view scheme) { return default_port(scheme) != -1; }

}  // namespace

std::string window_origin(std::string_view url) {
  // The host is left to GUri to decode, so an international domain comes back in its ASCII form,
  // the one the engine uses in its origins.
  auto flags = GUriFlags(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                         G_URI_FLAGS_ENCODED_FRAGMENT);
  GUriPtr uri(g_uri_parse(std::string(url).c_str(), flags, nullptr));
  if (!uri) return "null";
  std::string scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (scheme == "data" || host == nullptr || *host == '\0') return "null";

  std::string out = scheme;
  out += "://";
  // GUri gives IPv6 literals without their brackets.
  if (std::string_view(host).find(':') != std::string_view::npos) {
    out += '[';
    out += host;
    out += ']';
  } else if (has_domain_host(scheme)) {
    GCharPtr lower(g_ascii_strdown(host, -1));
    out += lower.get();
  } else {
    out += host;
  }
  int port = g_uri_get_port(uri.get());
  if (port != -1 && port != default_port(scheme)) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

}  // namespace velmora::origin
