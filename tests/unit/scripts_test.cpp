/*
 * Checks the JavaScript text the bridge builds: how a value is quoted, how markers in a template
 * are filled, which page scripts come out in which order, and how a side button event is written.
 * Most tests search or compare the text itself. Two hand it to node through a temporary file, one
 * to evaluate it and one only to have it parsed, and skip when run_node returns nothing. The page
 * script tests use js_value_expression to work out what a filled key or label must look like.
 */
#include "bridge/scripts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace velmora::bridge {
namespace {

// Runs a script with node and returns its standard output, or nothing when node cannot be run.
std::optional<std::string> run_node(const std::string& script, const char* flag = "") {
#ifdef VELMORA_NODE
  // The process id keeps test programs running at the same time apart. Calls within one process
  // share the name, so they must follow one another.
  auto path = std::filesystem::temp_directory_path() /
              ("velmora_scripts_test_" + std::to_string(::getpid()) + ".js");
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before node opens it.
  std::ofstream(path) << script;
  // Error output is merged in, so a syntax error reported by node shows up in the test's message.
  std::string command = std::string(VELMORA_NODE) + " " + flag + " " + path.string() + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // Waits for node to end, so the file is removed only afterwards. The result is a wait status,
    // not the bare exit code: on Linux, exit code 1 appears as 256.
    int status = ::pclose(pipe);
    std::filesystem::remove(path);
    // A failed run returns text rather than nothing, so the caller fails instead of skipping.
    if (status != 0) return "exit " + std::to_string(status) + ": " + output;
    return output;
  }
  std::filesystem::remove(path);
#else
  (void)script;
  (void)flag;
#endif
  return std::nullopt;
}

// Each value would break a simpler quoting: quotes, backslashes before quotes, raw line breaks, a
// closing script tag, the separators U+2028 and U+2029, and text that would end the literal and
// call a function.
const std::vector<nlohmann::json> kAwkwardValues = {
    "it's",
    "back\\slash \\' \\\\'",
    "line\nbreak\r\ttab",
    "</script><script>alert(1)</script>",
    "\xE2\x80\xA8 and \xE2\x80\xA9",
    "')+alert(1)+('",
    nlohmann::json::object({{"k", "v'\\"}, {"n", 1}}),
};

TEST(TemplateFilling, WritesValuesAsJsonParseOfAnEscapedSingleQuotedString) {
  EXPECT_EQ(js_value_expression("main"), R"(JSON.parse('"main"'))");
  EXPECT_EQ(js_value_expression("it's"), R"(JSON.parse('"it\'s"'))");
  // The JSON text of a\b is "a\\b"; each of its backslashes is escaped again.
  EXPECT_EQ(js_value_expression("a\\b"), R"(JSON.parse('"a\\\\b"'))");
  // The line break becomes \n in the JSON text, and its backslash is doubled for the literal.
  // JavaScript undoes the second step and JSON.parse the first.
  EXPECT_EQ(js_value_expression("a\nb"), R"(JSON.parse('"a\\nb"'))");
}

TEST(TemplateFilling, AwkwardValuesEvaluateToThemselves) {
  for (const auto& value : kAwkwardValues) {
    auto output = run_node("console.log(JSON.stringify(" + js_value_expression(value) + "))");
    if (!output) GTEST_SKIP() << "node is not available";
    // With exceptions off, output that is no JSON gives a discarded value, and the test fails with
    // that output shown.
    EXPECT_EQ(nlohmann::json::parse(*output, nullptr, false), value) << *output;
  }
}

TEST(TemplateFilling, FillsEveryMarkerInOnePass) {
  const std::string script = "a(__TEMPLATE_x__, __RAW_f__, __TEMPLATE_x__, __TEMPLATE_other__);";
  // A value that looks like a marker must not be filled again.
  const auto filled = fill_template(
      script, {TemplateSlot::value("x", "__RAW_f__"), TemplateSlot::raw("f", "function(){}")});
  // Both places of x are filled, the marker text inside its value survives although f has a slot,
  // and a marker without a slot stays.
  EXPECT_EQ(filled, R"(a(JSON.parse('"__RAW_f__"'), function(){}, JSON.parse('"__RAW_f__"'), )"
                    "__TEMPLATE_other__);");
}

TEST(PageScripts, PlacesTheScriptsInOrder) {
  const auto key = InvokeKey::from_text("k3y'\\0123456789abcde");
  const auto scripts = page_scripts(key, {.window_label = "main", .webview_label = "main"});
  // Stops the test here on a wrong count, since the lines below index up to 7.
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_NE(scripts[0].find("'ipc'"), std::string::npos);
  EXPECT_NE(scripts[1].find("isAppShell"), std::string::npos);
  EXPECT_NE(scripts[2].find("'postMessage'"), std::string::npos);
  EXPECT_NE(scripts[3].find("'metadata'"), std::string::npos);
  // The combined script: pattern, ipc, core, event dispatcher, in that order.
  const auto& combined = scripts[4];
  const size_t pattern = combined.find("__SHELL_PATTERN__");
  const size_t ipc = combined.find("'ipc'");
  const size_t core = combined.find("'invoke'");
  const size_t dispatcher = combined.find("__internal_unstable_listeners_function_id__");
  EXPECT_LT(pattern, ipc);
  EXPECT_LT(ipc, core);
  EXPECT_LT(core, dispatcher);
  EXPECT_EQ(combined.find("Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_NE(scripts[5].find("'path'"), std::string::npos);
  EXPECT_NE(scripts[6].find("__SHELL_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
  EXPECT_NE(scripts[7].find("data-shell-drag-region"), std::string::npos);
  // The function wrapper keeps the scripts' own declarations out of the page's global scope.
  for (size_t i = 5; i < 8; ++i) EXPECT_TRUE(scripts[i].starts_with("(function () {\n")) << i;
}

TEST(PageScripts, WriteTheKeyAndLabelsOnlyAsFilledValues) {
  const std::string key_text = "k3y'\\0123456789abcde";
  const auto scripts = page_scripts(InvokeKey::from_text(key_text),
                                    {.window_label = "win'dow", .webview_label = "view"});
  const std::string key_value = js_value_expression(key_text);
  for (size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i].find("__TEMPLATE_"), std::string::npos) << i;
    EXPECT_EQ(scripts[i].find("__RAW_"), std::string::npos) << i;
    // Checks both directions at once: the key must be in script 2 and in no other.
    EXPECT_EQ(scripts[i].find(key_value) != std::string::npos, i == 2) << i;
  }
  EXPECT_NE(scripts[3].find(js_value_expression("win'dow")), std::string::npos);
  EXPECT_NE(scripts[3].find(js_value_expression("view")), std::string::npos);
}

TEST(PageScripts, AreValidJavaScriptOnceFilled) {
  const auto scripts = page_scripts(InvokeKey::from_text("k3y'\\0123456789abcde"),
                                    {.window_label = "</script>", .webview_label = "\xE2\x80\xA8"});
  std::vector<std::string> all = scripts;
  all.push_back(side_button_script({}));
  for (size_t i = 0; i < all.size(); ++i) {
    // With --check node parses without running, so the scripts need none of a browser's objects.
    auto output = run_node(all[i], "--check");
    if (!output) GTEST_SKIP() << "node is not available";
    EXPECT_EQ(*output, "") << "script " << i << ":\n" << all[i];
  }
}

TEST(SideButtonScript, MapsTheNativeButtonAndState) {
  SideButtonEvent event;
  event.press = false;
  // Native buttons 8 and 9 become 3 and 4, the DOM's numbers for back and forward.
  event.native_button = 9;
  event.buttons = 1;
  event.click_count = 2;
  event.x = 10.5;
  event.y = 20;
  event.meta = true;
  const auto script = side_button_script(event);
  // 12 is the length of the text searched for, so start is the first character of the JSON.
  // Nothing in this event needs escaping, so the slice parses as it stands.
  const auto start = script.find("JSON.parse('") + 12;
  const auto end = script.find("')", start);
  const auto pointer = nlohmann::json::parse(script.substr(start, end - start));
  EXPECT_EQ(pointer["type"], "mouseup");
  EXPECT_EQ(pointer["button"], 4);
  EXPECT_EQ(pointer["buttons"], 1);
  EXPECT_EQ(pointer["detail"], 2);
  EXPECT_EQ(pointer["x"], 10.5);
  EXPECT_EQ(pointer["metaKey"], true);
  EXPECT_EQ(pointer["ctrlKey"], false);

  event.press = true;
  event.native_button = 8;
  const auto down = side_button_script(event);
  EXPECT_NE(down.find(R"("button":3)"), std::string::npos);
  EXPECT_NE(down.find(R"("type":"mousedown")"), std::string::npos);
}

}  // namespace
}  // namespace velmora::bridge
