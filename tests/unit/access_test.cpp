/*
 * Checks the steps that decide whether a page may run a bridge command: a page URL is classed as
 * local or remote, the command key is split, and the access table is asked for entries matching
 * key, origin and labels. The plain tests call these steps directly, while the gate tests send
 * whole requests through run_gate. Those compare exact error text, because the wording shows how
 * far a command got: "not allowed by ACL" means the access check refused it, "not found" that it
 * passed the check but nothing handles it.
 */
#include "bridge/access.h"

#include <gtest/gtest.h>

namespace velmora::bridge {
namespace {

constexpr const char* kRemotePage = "http://127.0.0.1:38517/";
constexpr const char* kServicePage = "https://velmora.dating/";
constexpr const char* kLocalPage = "internal://localhost/index.html";

TEST(OriginClass, ClassesOnlyTheInternalOriginAsLocal) {
  const SchemeRegistry registry;
  const std::vector<std::pair<const char*, bool>> cases = {
      {"internal://localhost", true},
      {"internal://localhost/anything", true},
      {"internal://localhost/index.html?x=1#y", true},
      {"INTERNAL://localhost/", true},
      {"internal://localhost:9000/", true},  // domains match; ports are not compared there
      {kRemotePage, false},
      {kServicePage, false},
      {"https://localhost/", false},
      {"http://localhost/", false},
      {"internal://localhost.evil.example/", false},
      {"internal://other/", false},
      {"internal://127.0.0.1/", false},
      {"internal:localhost", false},
      {"ipc://localhost/", false},
      {"about:blank", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) {
    const auto origin = classify_origin(url, registry);
    EXPECT_EQ(origin.is_local(), local) << url;
    // A remote origin keeps the URL exactly as given, even when it does not parse or is empty.
    if (!local) {
      EXPECT_EQ(origin.url, url);
    }
  }
}

// The same URL changes class once its scheme is added, so the registry's contents at the time of
// the call decide.
TEST(OriginClass, CountsRegisteredSchemesAsLocal) {
  SchemeRegistry registry;
  EXPECT_FALSE(classify_origin("app://page/", registry).is_local());
  registry.add("app");
  EXPECT_TRUE(classify_origin("app://page/", registry).is_local());
}

TEST(CommandKey, SplitsPluginKeysAtTheBars) {
  struct Case {
    const char* key;
    bool plugin;
    const char* group;
    const char* name;
  };
  // Only the first two parts after the prefix count: "plugin:window|set_title|extra|more" gives
  // group "window" and name "set_title", and the rest is dropped. A missing part is empty. Without
  // the exact lower-case prefix the whole key becomes the name and the group stays empty.
  const std::vector<Case> cases = {
      {"plugin:window|set_title", true, "window", "set_title"},
      {"plugin:window", true, "window", ""},
      {"plugin:window|set_title|extra|more", true, "window", "set_title"},
      {"plugin:|x", true, "", "x"},
      {"plugin:", true, "", ""},
      {"Plugin:window|set_title", false, "", "Plugin:window|set_title"},
      {"my_command", false, "", "my_command"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto key = parse_command_key(c.key);
    EXPECT_EQ(key.plugin, c.plugin) << c.key;
    EXPECT_EQ(key.group, c.group) << c.key;
    EXPECT_EQ(key.name, c.name) << c.key;
  }
}

// Sends requests through run_gate against the compiled access table, with both labels fixed to
// "main", so only command, page and headers vary between cases. GoogleTest builds a new fixture
// for each test, so nothing carries over.
class GateTest : public ::testing::Test {
 protected:
  InvokeResponse invoke(const std::string& command, const std::string& page_url,
                        Headers headers = {}) {
    InvokeRequest request;
    request.command = command;
    request.page_url = page_url;
    request.body = nlohmann::json::object();
    request.headers = std::move(headers);
    return run_gate(authority_, schemes_, request, "main", "main");
  }

  std::string error_of(const std::string& command, const std::string& page_url,
                       Headers headers = {}) {
    auto response = invoke(command, page_url, std::move(headers));
    // An error that is not a string is dumped as JSON, so an unexpected null shows up as a
    // readable mismatch instead of throwing.
    return response.error.is_string() ? response.error.get<std::string>() : response.error.dump();
  }

  AccessAuthority authority_{compiled_access_table()};
  SchemeRegistry schemes_;
};

TEST_F(GateTest, RefusesEveryPluginCommandFromEveryPage) {
  for (const char* page : {kServicePage, kRemotePage, kLocalPage, "https://localhost/"}) {
    // An unknown group gets the same answer as a known one, and the local page gets no exception.
    // The last three keys differ from the channel fetch key only in case or by a few extra
    // characters, which is enough to be refused.
    for (std::string key :
         {"plugin:window|set_title", "plugin:event|listen", "plugin:no_such_group|anything",
          "plugin:window", "plugin:", "plugin:__channel__|fetch", "plugin:__CHANNEL__|fetchx",
          "plugin:__CHANNEL__|fetch|"}) {
      EXPECT_EQ(error_of(key, page), "Command " + key + " not allowed by ACL") << page;
    }
  }
}

TEST_F(GateTest, AnswersApplicationCommandsByOrigin) {
  EXPECT_EQ(error_of("greet", kLocalPage), "Command greet not found");
  // The command here is itself a URL; it is still treated as a plain name and echoed back
  // unchanged.
  EXPECT_EQ(error_of("internal://localhost/", "internal://localhost"),
            "Command internal://localhost/ not found");
  EXPECT_EQ(error_of("greet", kServicePage), "Command greet not allowed by ACL");
  EXPECT_EQ(error_of("greet", "https://localhost/"), "Command greet not allowed by ACL");
  // Without the exact prefix even the fetch key is an application command.
  EXPECT_EQ(error_of(" plugin:__CHANNEL__|fetch", kLocalPage),
            "Command  plugin:__CHANNEL__|fetch not found");
  // The double space in the expected text is the key's own leading space.
  EXPECT_EQ(error_of(" plugin:__CHANNEL__|fetch", kServicePage),
            "Command  plugin:__CHANNEL__|fetch not allowed by ACL");
}

TEST_F(GateTest, LetsOnlyTheExactChannelFetchThrough) {
  for (const char* page : {kServicePage, kLocalPage}) {
    // These errors come from the fetch itself, so the key passed the access check even from a
    // remote page: first no channel id is sent, then id 4 has no data waiting.
    EXPECT_EQ(error_of("plugin:__CHANNEL__|fetch", page), "missing channel id header");
    EXPECT_EQ(error_of("plugin:__CHANNEL__|fetch", page, {{"Shell-Channel-Id", "4"}}),
              "data not found");
  }
}

ResolvedCommand entry(const char* context, const char* window, const char* webview) {
  return {context, {window}, {webview}};
}

TEST(Resolve, RefusesWhateverTheCompiledTableHolds) {
  const AccessAuthority authority(compiled_access_table());
  // With this flag off, application commands from local pages skip the table, which is why "greet"
  // ends as "not found" there.
  EXPECT_FALSE(authority.app_manifest());
  for (const auto& origin : {OriginClass::local(), OriginClass::remote(kServicePage)}) {
    EXPECT_FALSE(authority.resolve("plugin:window|set_title", "main", "main", origin));
    // The table refuses the fetch key too, so its passage through the gate does not come from an
    // entry.
    EXPECT_FALSE(authority.resolve("plugin:__CHANNEL__|fetch", "main", "main", origin));
  }
}

TEST(Resolve, MatchesEntriesByContextAndLabelsWithDenialsFirst) {
  ResolvedAccessTable table;
  table.allowed_commands["plugin:window|set_title"] = {entry("local", "ma*", "main")};
  table.allowed_commands["plugin:window|close"] = {entry("remote", "*", "*")};
  // The allowing entry covers every window, this one only "main". So "close" from a remote page is
  // refused in "main", where both match and the denial wins, but granted in "second", where only
  // the allowance matches.
  table.denied_commands["plugin:window|close"] = {entry("remote", "main", "*")};
  const AccessAuthority authority(std::move(table));
  const auto local = OriginClass::local();
  const auto remote = OriginClass::remote(kServicePage);

  auto allowed = authority.resolve("plugin:window|set_title", "main", "main", local);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->size(), 1u);
  EXPECT_FALSE(authority.resolve("plugin:window|set_title", "main", "main", remote));
  EXPECT_FALSE(authority.resolve("plugin:window|set_title", "other", "main", local));
  EXPECT_FALSE(authority.resolve("plugin:window|set_title", "main", "other", local));
  // Keys are compared with case, so an entry for "set_title" does not cover "SET_TITLE".
  EXPECT_FALSE(authority.resolve("plugin:window|SET_TITLE", "main", "main", local));
  EXPECT_FALSE(authority.resolve("plugin:window|close", "main", "main", remote));
  EXPECT_TRUE(authority.resolve("plugin:window|close", "second", "main", remote));
}

TEST(Gate, PassesAGrantedCommandToDispatchAndHonoursTheManifestFlag) {
  ResolvedAccessTable table;
  table.allowed_commands["plugin:window|set_title"] = {entry("local", "main", "main")};
  table.app_manifest = true;
  const AccessAuthority authority(std::move(table));
  const SchemeRegistry schemes;
  // Works only for requests that end in a string error; get throws on any other JSON type.
  auto error_of = [&](const char* command, const char* page) {
    InvokeRequest request;
    request.command = command;
    request.page_url = page;
    return run_gate(authority, schemes, request, "main", "main").error.get<std::string>();
  };
  // Granted, but no group handler lives behind the gate.
  EXPECT_EQ(error_of("plugin:window|set_title", kLocalPage),
            "Command plugin:window|set_title not found");
  // The entry's context is "local", so the same command from a remote page finds no match.
  EXPECT_EQ(error_of("plugin:window|set_title", kServicePage),
            "Command plugin:window|set_title not allowed by ACL");
  // With the flag set, application commands from local pages are checked too.
  EXPECT_EQ(error_of("greet", kLocalPage), "Command greet not allowed by ACL");
}

}  // namespace
}  // namespace velmora::bridge
