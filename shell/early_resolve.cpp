#include "shell/early_resolve.h"

#include <glib.h>

#include "base/gobject_ptr.h"

namespace velmora::shell {

std::optional<std::string> host_to_resolve_early(std::string_view url) {
  GUriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  if (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) {
    return std::nullopt;
  }
  const char* host = g_uri_get_host(uri.get());
  // GUri gives IPv6 literals without their brackets, so one check covers both families.
  if (host == nullptr || *host == '\0' || g_hostname_is_ip_address(host)) return std::nullopt;
  // The name the engine's own request asks for: ASCII (an international name in its encoded
  // form) and in lower case.
  GCharPtr ascii(g_hostname_to_ascii(host));
  if (!ascii) return std::nullopt;
  GCharPtr lower(g_ascii_strdown(ascii.get(), -1));
  return std::string(lower.get());
}

}  // namespace velmora::shell
