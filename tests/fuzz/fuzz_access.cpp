// The access gate on what a page controls: the page URL (origin classification), the command key
// (parsing and resolution) and the headers of the channel-data fetch; against the compiled-in table
// and against fuzzed tables. No expected answer comes from the gate's own rules: keys, URLs and
// label patterns are built from parts whose meaning is known beforehand, and where an input is
// left to the fuzzer only what holds whatever the rules say is checked: a refused key is never
// dispatched, every refusal names the key exactly, changing a table in a known way changes the
// answer in that way.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "bridge/access.h"
#include "tests/fuzz/property.h"

namespace velmora::bridge {
namespace {

constexpr std::string_view kFetch = "plugin:__CHANNEL__|fetch";

// Keys whose parts are known, near misses of the channel fetch among them.
struct KnownKey {
  const char* text;
  bool plugin;
  const char* group;
  const char* name;
};
constexpr std::array<KnownKey, 11> kKeys = {{
    {"plugin:window|set_title", true, "window", "set_title"},
    {"plugin:__CHANNEL__|fetch", true, "__CHANNEL__", "fetch"},
    {"plugin:__channel__|fetch", true, "__channel__", "fetch"},
    {"plugin:__CHANNEL__|fetch ", true, "__CHANNEL__", "fetch "},
    {"plugin:__CHANNEL__|fetch|", true, "__CHANNEL__", "fetch"},
    {" plugin:__CHANNEL__|fetch", false, "", " plugin:__CHANNEL__|fetch"},
    {"Plugin:window|set_title", false, "", "Plugin:window|set_title"},
    {"plugin:window", true, "window", ""},
    {"plugin:", true, "", ""},
    {"plugin:a|b|c", true, "a", "b"},
    {"greet", false, "", "greet"},
}};

constexpr std::array<const char*, 10> kUrls = {
    "internal://localhost",       "internal://localhost/index.html?x#y",
    "https://localhost/",         "INTERNAL://localhost/",
    "internal://LOCALHOST/",      "internal://localhost:9000/",
    "https://velmora.dating/app", "http://127.0.0.1:38517/bridge/a.html",
    "internal:localhost",         "about:blank"};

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

std::string random_case(FuzzedDataProvider& input, std::string word) {
  const uint32_t flips = input.ConsumeIntegral<uint32_t>();
  for (size_t i = 0; i < word.size() && i < 32; ++i) {
    if ((flips >> i & 1) != 0) {
      word[i] = g_ascii_isupper(word[i]) ? g_ascii_tolower(word[i]) : g_ascii_toupper(word[i]);
    }
  }
  return word;
}

// Bytes as a URL component, whatever they are.
std::string url_component(FuzzedDataProvider& input, std::string_view bytes) {
  return fuzz::escaped(input, bytes, false);
}

// A command key and the parts it was built from.
struct BuiltKey {
  std::string text;
  bool plugin = false;
  std::string group;
  std::string name;
};

BuiltKey build_key(FuzzedDataProvider& input) {
  auto without_bars = [&input](size_t limit) {
    std::string part = input.ConsumeRandomLengthString(limit);
    std::replace(part.begin(), part.end(), '|', '/');
    return part;
  };
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      const KnownKey& known = kKeys[input.ConsumeIntegralInRange<size_t>(0, kKeys.size() - 1)];
      return {known.text, known.plugin, known.group, known.name};
    }
    case 1: {
      BuiltKey key{"plugin:", true, without_bars(16), ""};
      key.text += key.group;
      if (input.ConsumeBool()) {
        key.name = without_bars(24);
        key.text += "|" + key.name;
        if (input.ConsumeBool()) key.text += "|" + input.ConsumeRandomLengthString(16);
      }
      return key;
    }
    default: {
      // Anything without the exact prefix names an application command, near misses included.
      std::string key = input.ConsumeBool() ? random_case(input, "plugin:") : "";
      key += input.ConsumeRandomLengthString(64);
      if (key.starts_with("plugin:")) key[0] = 'P';
      return {key, false, "", key};
    }
  }
}

// A page URL and, when it was built so that it is known, whether it is the internal origin.
struct BuiltUrl {
  std::string text;
  std::string scheme;  // in lower case; empty for URLs left to the fuzzer
  std::optional<bool> internal;
};

BuiltUrl build_url(FuzzedDataProvider& input) {
  const int mode = input.ConsumeIntegralInRange(0, 3);
  if (mode == 3) return {pick(input, kUrls, 128), "", std::nullopt};

  std::string scheme = "internal";
  std::string host = "localhost";
  if (mode == 1) {
    // Another host under the internal scheme: an address, a longer name, none at all.
    constexpr std::array<const char*, 5> kHosts = {"127.0.0.1", "[::1]", "localhost.evil.example",
                                                   "other", ""};
    if (input.ConsumeBool()) {
      host = kHosts[input.ConsumeIntegralInRange<size_t>(0, kHosts.size() - 1)];
    } else {
      host.clear();
      for (unsigned char c : input.ConsumeRandomLengthString(12)) {
        host += "abcdefghijklmnopqrstuvwxyz0123456789.-"[c % 38];
      }
      if (host == "localhost") host += "x";
    }
  } else if (mode == 2) {
    constexpr std::array<const char*, 6> kSchemes = {"http", "https", "ipc",
                                                     "file", "app",   "internals"};
    if (input.ConsumeBool()) {
      scheme = kSchemes[input.ConsumeIntegralInRange<size_t>(0, kSchemes.size() - 1)];
    } else {
      scheme = "s";
      for (unsigned char c : input.ConsumeRandomLengthString(8)) {
        scheme += "abcdefghijklmnopqrstuvwxyz"[c % 26];
      }
    }
    if (input.ConsumeBool()) host = "velmora.dating";
  }
  // Path, query and fragment escape UTF-8 text without NUL: the classification parses the URL
  // decoded, and GUri refuses to decode any other escape, so such a page counts as remote.
  auto part = [&input](size_t limit) {
    return url_component(input, text(input.ConsumeRandomLengthString(limit)));
  };
  std::string url = random_case(input, scheme) + "://" + host;
  if (input.ConsumeBool()) url += "/" + part(32);
  if (input.ConsumeBool()) url += "?" + part(16);
  if (input.ConsumeBool()) url += "#" + part(16);
  return {url, scheme, mode == 0};
}

// A label pattern and whether it matches the caller's label, known from how it was built.
struct BuiltPattern {
  std::string text;
  std::optional<bool> matches;
};

std::vector<std::string> characters_of(const std::string& label) {
  std::vector<std::string> characters;
  for (const char* at = label.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    characters.emplace_back(at, static_cast<const char*>(g_utf8_next_char(at)));
  }
  return characters;
}

// From the label itself: each character kept, made "?", or covered with its neighbours by "*".
std::string matching_pattern(FuzzedDataProvider& input, const std::vector<std::string>& label) {
  std::string pattern;
  for (size_t i = 0; i < label.size();) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        pattern += '?';
        ++i;
        break;
      case 1:
        pattern += '*';
        i += input.ConsumeIntegralInRange<size_t>(0, label.size() - i);
        break;
      default:
        pattern += label[i++];
    }
  }
  if (input.ConsumeBool()) pattern += '*';
  return pattern;
}

// Without "*", so of a fixed length: one character more than the label, or one literal changed.
std::string missing_pattern(FuzzedDataProvider& input, const std::vector<std::string>& label) {
  const size_t changed = input.ConsumeIntegralInRange<size_t>(0, label.size());
  std::string pattern;
  for (size_t i = 0; i < label.size(); ++i) {
    if (i == changed) {
      pattern += label[i] == "x" ? "y" : "x";
    } else {
      pattern += input.ConsumeBool() ? "?" : label[i];
    }
  }
  if (changed == label.size()) pattern += input.ConsumeBool() ? "?" : "x";
  return pattern;
}

BuiltPattern build_pattern(FuzzedDataProvider& input, const std::vector<std::string>& label,
                           bool known) {
  if (!known) return {text(pick(input, kPatterns, 8)), std::nullopt};
  if (input.ConsumeBool()) return {matching_pattern(input, label), true};
  return {missing_pattern(input, label), false};
}

// A table entry, whether it names the caller (known only for built patterns and contexts), and
// the key it is listed under.
struct BuiltEntry {
  bool allowed = true;
  std::string key;
  ResolvedCommand entry;
  std::optional<bool> names_caller;
};

BuiltEntry build_entry(FuzzedDataProvider& input, const std::string& key, bool local,
                       const std::vector<std::string>& window,
                       const std::vector<std::string>& webview, bool known) {
  BuiltEntry built;
  built.allowed = input.ConsumeBool();
  // Under the caller's key or a near miss of it: lookups are exact.
  const std::array<std::string, 5> keys = {key, key + " ", key.substr(0, key.size() / 2),
                                           random_case(input, key), "plugin:" + key};
  built.key = keys[input.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];

  constexpr std::array<const char*, 5> kContexts = {"local", "remote", "Local", "", "local "};
  const char* context = kContexts[input.ConsumeIntegralInRange<size_t>(0, kContexts.size() - 1)];
  built.entry.context = context;
  const bool context_matches = built.entry.context == (local ? "local" : "remote");

  bool any_window = false;
  bool any_webview = false;
  for (int i = input.ConsumeIntegralInRange(0, 2); i > 0; --i) {
    BuiltPattern pattern = build_pattern(input, window, known);
    built.entry.windows.push_back(pattern.text);
    any_window = any_window || pattern.matches.value_or(false);
  }
  for (int i = input.ConsumeIntegralInRange(0, 2); i > 0; --i) {
    BuiltPattern pattern = build_pattern(input, webview, known);
    built.entry.webviews.push_back(pattern.text);
    any_webview = any_webview || pattern.matches.value_or(false);
  }
  if (known) built.names_caller = context_matches && any_window && any_webview;
  return built;
}

bool same(const ResolvedCommand& a, const ResolvedCommand& b) {
  return a.context == b.context && a.windows == b.windows && a.webviews == b.webviews;
}

bool same(const Resolution& a, const Resolution& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::equal(a->begin(), a->end(), b->begin(), b->end(),
                    [](const auto& x, const auto& y) { return same(x, y); });
}

Resolution resolve_with(ResolvedAccessTable table, const std::string& key,
                        const std::string& window, const std::string& webview,
                        const OriginClass& origin) {
  const AccessAuthority authority(std::move(table));
  return authority.resolve(key, window, webview, origin);
}

// What changing the table must do to the answer, whatever the matching rules are.
void check_table_changes(const ResolvedAccessTable& table, const std::string& key,
                         const Resolution& resolution, const std::string& window,
                         const std::string& webview, const OriginClass& origin) {
  const ResolvedCommand everyone{origin.is_local() ? "local" : "remote", {"*"}, {"*"}};

  // Granted entries are the table's own entries under the key, in its order.
  if (resolution) {
    PROPERTY(!resolution->empty());
    const auto listed = table.allowed_commands.find(key);
    PROPERTY(listed != table.allowed_commands.end());
    auto next = listed->second.begin();
    for (const ResolvedCommand& entry : *resolution) {
      next = std::find_if(next, listed->second.end(),
                          [&](const ResolvedCommand& other) { return same(entry, other); });
      PROPERTY(next != listed->second.end());
      ++next;
    }
  }

  // Entries under other keys change nothing.
  ResolvedAccessTable only_key;
  if (auto listed = table.allowed_commands.find(key); listed != table.allowed_commands.end()) {
    only_key.allowed_commands.insert(*listed);
  }
  if (auto listed = table.denied_commands.find(key); listed != table.denied_commands.end()) {
    only_key.denied_commands.insert(*listed);
  }
  PROPERTY(same(resolve_with(only_key, key, window, webview, origin), resolution));

  // A denial that names everyone refuses, whatever else is granted.
  ResolvedAccessTable denied = table;
  denied.denied_commands[key].push_back(everyone);
  PROPERTY(!resolve_with(denied, key, window, webview, origin));

  // Without denials, a grant to everyone comes last and leaves the other grants as they were.
  ResolvedAccessTable granted = table;
  granted.denied_commands.erase(key);
  granted.allowed_commands[key].push_back(everyone);
  const Resolution opened = resolve_with(granted, key, window, webview, origin);
  PROPERTY(opened && same(opened->back(), everyone));
  if (resolution) {
    PROPERTY(same(Resolution(std::vector(opened->begin(), opened->end() - 1)), resolution));
  }
}

std::string error_text(const InvokeResponse& answer) {
  return answer.error.is_string() ? answer.error.get<std::string>() : answer.error.dump();
}

}  // namespace
}  // namespace velmora::bridge

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::bridge;
  FuzzedDataProvider input(data, size);

  // The key splits into the parts it was made of.
  const BuiltKey key = build_key(input);
  const CommandKey parsed = parse_command_key(key.text);
  PROPERTY(parsed.plugin == key.plugin && parsed.group == key.group && parsed.name == key.name);

  // The page is local exactly when it was built under the internal origin or a registered scheme.
  const BuiltUrl url = build_url(input);
  SchemeRegistry registry;
  std::string registered;
  if (input.ConsumeIntegralInRange(0, 3) == 0) {
    registered = input.ConsumeBool() ? url.scheme : input.ConsumeRandomLengthString(8);
    registry.add(registered);
  }
  const OriginClass origin = classify_origin(url.text, registry);
  if (url.internal) {
    PROPERTY(origin.is_local() == (*url.internal || registered == url.scheme));
  }
  if (!origin.is_local()) PROPERTY(origin.url == url.text);
  // Registering a scheme never makes a local page remote.
  if (classify_origin(url.text, SchemeRegistry()).is_local()) PROPERTY(origin.is_local());

  // Labels are wildcard-free for built patterns, so whether a pattern matches is known.
  const bool known = input.ConsumeBool();
  std::string window_label =
      text(input.ConsumeBool() ? "main" : input.ConsumeRandomLengthString(16));
  std::string webview = text(input.ConsumeBool() ? "main" : input.ConsumeRandomLengthString(16));
  if (known) {
    for (std::string* label : {&window_label, &webview}) {
      std::replace(label->begin(), label->end(), '*', '-');
      std::replace(label->begin(), label->end(), '?', '-');
    }
  }
  const std::vector<std::string> window_characters = characters_of(window_label);
  const std::vector<std::string> webview_characters = characters_of(webview);

  // The program's table refuses every key, to every page.
  const AccessAuthority compiled(compiled_access_table());
  PROPERTY(!compiled.app_manifest());
  for (const OriginClass& any : {origin, OriginClass::local(), OriginClass::remote(url.text)}) {
    PROPERTY(!compiled.resolve(key.text, window_label, webview, any));
  }

  ResolvedAccessTable table;
  table.app_manifest = input.ConsumeBool();
  std::vector<BuiltEntry> entries;
  for (int i = input.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    entries.push_back(build_entry(input, key.text, origin.is_local(), window_characters,
                                  webview_characters, known));
    auto& listed = entries.back().allowed ? table.allowed_commands : table.denied_commands;
    listed[entries.back().key].push_back(entries.back().entry);
  }
  const AccessAuthority authority{ResolvedAccessTable(table)};
  const auto verdict = authority.check(key.text, window_label, webview, origin);
  PROPERTY(verdict.app_manifest == table.app_manifest);
  PROPERTY(same(verdict.resolution, authority.resolve(key.text, window_label, webview, origin)));
  check_table_changes(table, key.text, verdict.resolution, window_label, webview, origin);

  // With every entry built, the answer is known: refused when a denial under the key names the
  // caller, otherwise the grants under the key that name it, in order, if there is any.
  if (known) {
    bool denied = false;
    std::vector<ResolvedCommand> granted;
    for (const BuiltEntry& entry : entries) {
      if (entry.key != key.text || !*entry.names_caller) continue;
      if (entry.allowed) {
        granted.push_back(entry.entry);
      } else {
        denied = true;
      }
    }
    const Resolution expected = denied || granted.empty() ? Resolution() : Resolution(granted);
    PROPERTY(same(verdict.resolution, expected));
  }

  // The fetch's header: none, a number, any text.
  const int header = input.ConsumeIntegralInRange(0, 2);
  InvokeRequest request;
  request.command = key.text;
  request.page_url = url.text;
  std::string value;
  if (header != 0) {
    value = header == 1 ? std::to_string(input.ConsumeIntegral<uint32_t>())
                        : input.ConsumeRandomLengthString(12);
    request.headers.emplace(random_case(input, "Shell-Channel-Id"), value);
  }
  const InvokeResponse answer = run_gate(authority, registry, request, window_label, webview);

  if (key.text != kFetch) {
    // Nothing but the fetch is dispatched, and the page learns which key was turned away.
    const std::string said = error_text(answer);
    const bool refused = said == "Command " + key.text + " not allowed by ACL";
    PROPERTY(refused || said == "Command " + key.text + " not found");
    if (verdict.resolution) {
      PROPERTY(!refused);  // granted, and refused only for want of a handler
    } else {
      // Without a grant a plugin key is refused, and so is any key of a page built remote; an
      // application command of a page built local only when the table asks for the check.
      const bool built = url.internal.has_value();
      if (key.plugin) PROPERTY(refused);
      if (built && !origin.is_local()) PROPERTY(refused);
      if (built && origin.is_local() && !key.plugin) PROPERTY(refused == table.app_manifest);
    }
    return 0;
  }

  // The fetch is answered whatever the table and the page, and nothing is ever waiting: an id
  // that parses finds nothing, anything else is missing.
  const std::string said = error_text(answer);
  if (header == 1) {
    PROPERTY(said == "data not found");
  } else if (header == 0 || !parse_u32(value)) {
    PROPERTY(said == "missing channel id header");
  } else {
    PROPERTY(said == "data not found");
  }
  return 0;
}
