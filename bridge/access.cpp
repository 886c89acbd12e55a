/*
 * Decides whether a page may run a command and produces the answer. run_gate classifies the page's
 * URL as local or remote, has the authority match the whole command key, both labels and that
 * class against its table, and then returns a refusal, channel data or a not-found error. The
 * table does not change once the authority is constructed, while the class of a page depends on
 * the schemes registered at the time of the call.
 */
#include "bridge/access.h"

#include <glib.h>

#include "base/gobject_ptr.h"
#include "base/schemes.h"

namespace velmora::bridge {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// GLib needs a terminated string, hence the copy. The result is null when the text does not parse
// as an absolute URI.
GUriPtr parse_uri(std::string_view text) {
  std::string copy(text);
  return GUriPtr(g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr));
}

std::string scheme_of(GUri* uri) {
  GCharPtr lowered(g_ascii_strdown(g_uri_get_scheme(uri), -1));
  return lowered.get();
}

std::optional<std::string> host_of(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  if (host == nullptr || *host == '\0') return std::nullopt;
  return std::string(host);
}

// A host that is a name rather than an address.
std::optional<std::string> domain_of(GUri* uri) {
  auto host = host_of(uri);
  if (host && g_hostname_is_ip_address(host->c_str())) return std::nullopt;
  return host;
}

// A URL with a host or an absolute path can resolve references; one like "mailto:x" cannot.
bool can_be_base(GUri* uri) {
  return host_of(uri).has_value() || g_str_has_prefix(g_uri_get_path(uri), "/");
}

bool is_relative_to(GUri* url, GUri* base) {
  return can_be_base(base) && scheme_of(url) == scheme_of(base) && host_of(url) == host_of(base) &&
         g_uri_get_port(url) == g_uri_get_port(base);
}

// One matching pattern is enough; an empty list matches no label.
bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  std::string text(label);
  for (const auto& pattern : patterns) {
    if (g_pattern_match_simple(pattern.c_str(), text.c_str())) return true;
  }
  return false;
}

// An entry must match context, window and webview together. Those that do are copied in table
// order.
std::vector<ResolvedCommand> matching(const std::vector<ResolvedCommand>& entries,
                                      std::string_view window_label, std::string_view webview_label,
                                      const OriginClass& origin) {
  const std::string_view context = origin.is_local() ? "local" : "remote";
  std::vector<ResolvedCommand> found;
  for (const auto& entry : entries) {
    if (entry.context == context && matches_any(entry.windows, window_label) &&
        matches_any(entry.webviews, webview_label)) {
      found.push_back(entry);
    }
  }
  return found;
}

// The page-facing texts of the gate.
std::string refusal_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::string not_found_text(std::string_view key) {
  return "Command " + std::string(key) + " not found";
}

}  // namespace

ResolvedAccessTable compiled_access_table() { return {}; }

// classify_origin looks schemes up in lower case, so they have to be added that way to match.
void SchemeRegistry::add(std::string scheme) { schemes_.insert(std::move(scheme)); }

bool SchemeRegistry::contains(std::string_view scheme) const {
  return schemes_.find(scheme) != schemes_.end();
}

OriginClass classify_origin(std::string_view page_url, const SchemeRegistry& registry) {
  auto page = parse_uri(page_url);
  // A URL that does not parse is classed as remote, so malformed text does not gain local
  // treatment.
  if (!page) return OriginClass::remote(std::string(page_url));
  auto internal = parse_uri(kInternalOrigin);

  // Port and path play no part in this comparison, and a host that is an IP address counts as no
  // domain.
  if (scheme_of(page.get()) == scheme_of(internal.get()) &&
      domain_of(page.get()) == domain_of(internal.get())) {
    return OriginClass::local();
  }
  // The application's base URL is the internal origin: the front end is compiled in.
  if (is_relative_to(page.get(), internal.get())) return OriginClass::local();
  // Only the scheme counts here: under a registered scheme, a page is local whatever its host.
  if (registry.contains(scheme_of(page.get()))) return OriginClass::local();
  return OriginClass::remote(std::string(page_url));
}

CommandKey parse_command_key(std::string_view key) {
  CommandKey parsed;
  if (!key.starts_with(kPluginPrefix)) {
    parsed.name = std::string(key);
    return parsed;
  }
  parsed.plugin = true;
  std::string_view rest = key.substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  // Without a bar the rest is all group and the name stays empty: "plugin:window" gives group
  // "window".
  if (bar == std::string_view::npos) {
    parsed.group = std::string(rest);
    return parsed;
  }
  parsed.group = std::string(rest.substr(0, bar));
  std::string_view command = rest.substr(bar + 1);
  // A second bar ends the name, so "plugin:a|b|c" gives group "a" and name "b".
  parsed.name = std::string(command.substr(0, command.find('|')));
  return parsed;
}

Resolution AccessAuthority::resolve(std::string_view key, std::string_view window_label,
                                    std::string_view webview_label,
                                    const OriginClass& origin) const {
  const std::string name(key);
  // Denials come first, so a matching one overrides any grant for the same key. A denial for other
  // windows or the other context does not match and leaves the decision to the allowed entries.
  if (auto denied = table_.denied_commands.find(name); denied != table_.denied_commands.end()) {
    if (!matching(denied->second, window_label, webview_label, origin).empty()) return std::nullopt;
  }
  auto allowed = table_.allowed_commands.find(name);
  if (allowed == table_.allowed_commands.end()) return std::nullopt;
  auto entries = matching(allowed->second, window_label, webview_label, origin);
  // Turning an empty match into nullopt means that a resolution with a value holds at least one
  // entry, so run_gate only has to test for a value.
  if (entries.empty()) return std::nullopt;
  return entries;
}

bool AccessAuthority::app_manifest() const { return table_.app_manifest; }

AccessAuthority::Verdict AccessAuthority::check(std::string_view key, std::string_view window_label,
                                                std::string_view webview_label,
                                                const OriginClass& origin) const {
  return {resolve(key, window_label, webview_label, origin), table_.app_manifest};
}

InvokeResponse run_gate(const AccessAuthority& authority, const SchemeRegistry& schemes,
                        const InvokeRequest& request, std::string_view window_label,
                        std::string_view webview_label) {
  const OriginClass origin = classify_origin(request.page_url, schemes);
  const auto verdict = authority.check(request.command, window_label, webview_label, origin);
  const CommandKey key = parse_command_key(request.command);

  // An application command from a local page skips the table unless app_manifest is set. With the
  // compiled-in table, "an_application_command" therefore gets the not-found text from a local
  // page and the refusal from a remote one.
  const bool applies = key.plugin || !origin.is_local() || verdict.app_manifest;
  const bool channel_fetch = request.command == kChannelFetchCommand;
  if (applies && !channel_fetch && !verdict.resolution) {
    return InvokeResponse::error_text(refusal_text(request.command));
  }
  // The channel fetch is answered from the request's headers whatever the verdict was, because
  // channels are read through this command without an entry in the table.
  if (channel_fetch) return fetch_channel_data(request.headers);
  // Neither the application nor the bridge installs a handler for any other command.
  return InvokeResponse::error_text(not_found_text(request.command));
}

}  // namespace velmora::bridge
