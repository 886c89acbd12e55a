// Prints the page scripts the program gives a web view, filled by the program's own code, as a JSON
// array, so the page-script tests in node run exactly that text:
//   print_page_scripts '{"invoke_key": "k", "window_label": "main", "webview_label": "main"}'

#include <cstdio>
#include <iostream>

#include "bridge/scripts.h"

int main(int argc, char** argv) {
  using namespace velmora::bridge;
  if (argc != 2) {
    std::fprintf(stderr, "usage: print_page_scripts <settings as a JSON object>\n");
    return 2;
  }
  try {
    const auto given = nlohmann::json::parse(argv[1]);
    PageSettings settings;
    settings.window_label = given.at("window_label").get<std::string>();
    settings.webview_label = given.at("webview_label").get<std::string>();
    const auto key = InvokeKey::from_text(given.at("invoke_key").get<std::string>());
    std::cout << nlohmann::json(page_scripts(key, settings)).dump() << '\n';
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "print_page_scripts: %s\n", error.what());
    return 2;
  }
  return 0;
}
