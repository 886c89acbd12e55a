#pragma once

// The bridge scripts of a page: which ones, in which order, and how their template slots are
// filled. This is the only place that writes the invoke key into text.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/invoke_key.h"

namespace velmora::bridge {

struct PageSettings {
  std::string window_label;
  std::string webview_label;
};

// A slot of a script template. In the script a value slot is the identifier __TEMPLATE_<name>__ and
// becomes JSON.parse('<the value's JSON text>'); a raw slot is __RAW_<name>__ and becomes the text
// unchanged. Both forms keep an unfilled template valid JavaScript, so it can be linted as it is.
struct TemplateSlot {
  static TemplateSlot value(std::string name, const nlohmann::json& value);
  static TemplateSlot raw(std::string name, std::string text);

  std::string marker;
  std::string text;
};

// Replaces every slot marker in one pass over the template, so text put in is never searched again.
// Markers without a slot stay as they are.
std::string fill_template(std::string_view script, const std::vector<TemplateSlot>& slots);

// JSON.parse('<json>') with backslashes and single quotes escaped: a JavaScript expression that
// evaluates to the value.
std::string js_value_expression(const nlohmann::json& value);

// The scripts given to the engine for one web view, each for the top frame at document start, in
// the order they must run.
std::vector<std::string> page_scripts(const InvokeKey& key, const PageSettings& settings);

// A press or release of pointer side button 8 or 9 over the web view, in the web view's
// coordinates.
struct SideButtonEvent {
  bool press = true;
  unsigned native_button = 8;
  unsigned buttons = 0;  // the DOM mask of the buttons held
  int click_count = 1;
  double x = 0;
  double y = 0;
  bool ctrl = false;
  bool meta = false;
  bool shift = false;
  bool alt = false;
};

// The script that replays a side-button event in the page.
std::string side_button_script(const SideButtonEvent& event);

}  // namespace velmora::bridge
