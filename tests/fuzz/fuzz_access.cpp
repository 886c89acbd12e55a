// The access gate on what a page controls: the page URL (origin classification), the command key
// (parsing and Resolve) and the headers of the channel-data fetch; against the compiled-in table
// and against fuzzed tables. A refused key is never dispatched, and every answer is exactly the
// refusal, not-found or channel text with the full key.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "bridge/access.h"
#include "tests/fuzz/property.h"

namespace velmora::bridge {
namespace {

constexpr std::array<const char*, 10> kUrls = {
    "internal://localhost",       "internal://localhost/index.html?x#y",
    "https://localhost/",         "INTERNAL://localhost/",
    "internal://LOCALHOST/",      "internal://127.0.0.1/",
    "https://velmora.dating/app", "http://127.0.0.1:38517/bridge/a.html",
    "ipc://localhost/",           "about:blank"};

constexpr std::array<const char*, 9> kKeys = {"plugin:window|set_title",
                                              "plugin:__CHANNEL__|fetch",
                                              "plugin:__channel__|fetch",
                                              "plugin:__CHANNEL__|fetch ",
                                              "plugin:event|listen",
                                              "plugin:window",
                                              "plugin:",
                                              "greet",
                                              "plugin:a|b|c"};

constexpr std::array<const char*, 5> kPatterns = {"*", "main", "m?in", "", "?*"};

std::string pick(FuzzedDataProvider& input, const auto& pool, size_t limit) {
  if (input.ConsumeBool()) return pool[input.ConsumeIntegralInRange<size_t>(0, pool.size() - 1)];
  return input.ConsumeRandomLengthString(limit);
}

// Labels and label patterns are the program's own text, always UTF-8 (GLib's pattern matching
// aborts on anything else); only their content is fuzzed.
std::string text(std::string bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

void check_key(const std::string& key) {
  const CommandKey parsed = parse_command_key(key);
  if (!key.starts_with("plugin:")) {
    PROPERTY(!parsed.plugin && parsed.group.empty() && parsed.name == key);
    return;
  }
  PROPERTY(parsed.plugin);
  PROPERTY(parsed.group.find('|') == std::string::npos);
  PROPERTY(parsed.name.find('|') == std::string::npos);
  const std::string_view rest = std::string_view(key).substr(7);
  PROPERTY(rest.starts_with(parsed.group));
  if (rest.size() == parsed.group.size()) {
    PROPERTY(parsed.name.empty());
    return;
  }
  PROPERTY(rest[parsed.group.size()] == '|');
  const std::string_view command = rest.substr(parsed.group.size() + 1);
  PROPERTY(command.starts_with(parsed.name));
  PROPERTY(command.size() == parsed.name.size() || command[parsed.name.size()] == '|');
}

// Local is exactly: the internal origin's scheme (any case) with the host "localhost", or a scheme
// of the registry.
void check_origin(const std::string& url, const OriginClass& origin,
                  const std::string& registered) {
  bool local = false;
  if (GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
    const char* host = g_uri_get_host(uri);
    local = (std::string_view(scheme) == "internal" && host != nullptr &&
             std::string_view(host) == "localhost") ||
            (!registered.empty() && registered == scheme);
    g_free(scheme);
    g_uri_unref(uri);
  }
  PROPERTY(origin.is_local() == local);
  if (!local) PROPERTY(origin.url == url);
}

bool matches(const ResolvedCommand& entry, const std::string& window, const std::string& webview,
             const OriginClass& origin) {
  auto any = [](const std::vector<std::string>& patterns, const std::string& label) {
    for (const auto& pattern : patterns) {
      if (g_pattern_match_simple(pattern.c_str(), label.c_str())) return true;
    }
    return false;
  };
  return entry.context == (origin.is_local() ? "local" : "remote") && any(entry.windows, window) &&
         any(entry.webviews, webview);
}

void check_resolution(const ResolvedAccessTable& table, const std::string& key,
                      const Resolution& resolution, const std::string& window,
                      const std::string& webview, const OriginClass& origin) {
  if (auto denied = table.denied_commands.find(key); denied != table.denied_commands.end()) {
    for (const auto& entry : denied->second) {
      if (matches(entry, window, webview, origin)) PROPERTY(!resolution);
    }
  }
  if (!resolution) return;
  PROPERTY(!resolution->empty());
  auto allowed = table.allowed_commands.find(key);
  PROPERTY(allowed != table.allowed_commands.end());
  for (const auto& entry : *resolution) PROPERTY(matches(entry, window, webview, origin));
}

ResolvedCommand fuzzed_entry(FuzzedDataProvider& input) {
  ResolvedCommand entry;
  entry.context = input.ConsumeBool() ? "local" : "remote";
  for (int i = input.ConsumeIntegralInRange(0, 2); i > 0; --i) {
    entry.windows.push_back(text(pick(input, kPatterns, 8)));
  }
  for (int i = input.ConsumeIntegralInRange(0, 2); i > 0; --i) {
    entry.webviews.push_back(text(pick(input, kPatterns, 8)));
  }
  return entry;
}

}  // namespace
}  // namespace velmora::bridge

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::bridge;
  FuzzedDataProvider input(data, size);

  InvokeRequest request;
  request.command = pick(input, kKeys, 64);
  if (input.ConsumeBool()) request.command = "plugin:" + request.command;
  request.page_url = pick(input, kUrls, 128);
  GateWindow window;
  window.label = text(pick(input, kPatterns, 16));
  const std::string webview =
      input.ConsumeBool() ? "main" : text(input.ConsumeRandomLengthString(16));

  SchemeRegistry registry;
  std::string registered;
  if (input.ConsumeIntegralInRange(0, 7) == 0) {
    registered = input.ConsumeBool() ? "https" : input.ConsumeRandomLengthString(8);
    registry.add(registered);
  }

  check_key(request.command);
  const OriginClass origin = classify_origin(request.page_url, registry);
  check_origin(request.page_url, origin, registered);

  // The program's table refuses every key.
  const AccessAuthority compiled(compiled_access_table());
  PROPERTY(!compiled.resolve(request.command, window.label, webview, origin));
  PROPERTY(!compiled.app_manifest());

  ResolvedAccessTable table;
  const bool fuzzed_table = input.ConsumeBool();
  if (fuzzed_table) {
    table.app_manifest = input.ConsumeBool();
    for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i) {
      auto& map = input.ConsumeBool() ? table.allowed_commands : table.denied_commands;
      map[input.ConsumeBool() ? request.command : pick(input, kKeys, 16)].push_back(
          fuzzed_entry(input));
    }
  }
  const AccessAuthority authority{ResolvedAccessTable(table)};
  const auto verdict = authority.check(request.command, window, webview, origin);
  PROPERTY(verdict.app_manifest == table.app_manifest);
  check_resolution(table, request.command, verdict.resolution, window.label, webview, origin);
  PROPERTY(verdict.resolution.has_value() ==
           authority.resolve(request.command, window.label, webview, origin).has_value());

  // The channel queue, with one body waiting under an id the page may or may not name.
  ChannelQueue channels;
  const Bytes waiting = {1, 2, 3};
  const std::string queued_for = input.ConsumeBool() ? webview : "other";
  const uint32_t id = channels.push(queued_for, waiting);
  if (input.ConsumeBool()) {
    request.headers.emplace(
        input.ConsumeBool() ? "Shell-Channel-Id" : "shell-channel-id",
        input.ConsumeBool() ? std::to_string(id) : input.ConsumeRandomLengthString(12));
  }

  const InvokeResponse answer = run_gate(authority, registry, channels, request, window, webview);
  const bool applies =
      parse_command_key(request.command).plugin || !origin.is_local() || table.app_manifest;
  const bool fetch = request.command == "plugin:__CHANNEL__|fetch";
  if (applies && !fetch && !verdict.resolution) {
    PROPERTY(answer.kind == InvokeResponse::Kind::kError);
    PROPERTY(answer.error == "Command " + request.command + " not allowed by ACL");
    PROPERTY(channels.take(queued_for, id) == waiting);  // nothing ran
    return 0;
  }
  if (!fetch) {
    PROPERTY(answer.kind == InvokeResponse::Kind::kError);
    PROPERTY(answer.error == "Command " + request.command + " not found");
    PROPERTY(channels.take(queued_for, id) == waiting);
    return 0;
  }
  auto named = request.headers.find(std::string_view("Shell-Channel-Id"));
  std::optional<uint32_t> asked;
  if (named != request.headers.end()) asked = parse_u32(named->second);
  if (answer.kind == InvokeResponse::Kind::kOkRaw) {
    PROPERTY(asked == id && queued_for == webview && answer.bytes == waiting);
    PROPERTY(!channels.take(webview, id));  // taken once
  } else {
    PROPERTY(answer.kind == InvokeResponse::Kind::kError);
    PROPERTY(answer.error == (asked ? "data not found" : "missing channel id header"));
    PROPERTY(!(asked == id && queued_for == webview));
    PROPERTY(channels.take(queued_for, id) == waiting);
  }
  return 0;
}
