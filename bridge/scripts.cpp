/*
 * Assembles the scripts for a page from the embedded sources. Data travels as JSON:
 * js_value_expression turns it into a JavaScript expression, a TemplateSlot pairs that with its
 * marker, and fill_template puts it in the marker's place. page_scripts does this for the set
 * loaded with the page, side_button_script for a single pointer event. No state is kept between
 * calls.
 */
#include "bridge/scripts.h"

#include "base/text.h"
#include "bridge/js_sources.h"

namespace velmora::bridge {

namespace {

constexpr std::string_view kValuePrefix = "__TEMPLATE_";
constexpr std::string_view kRawPrefix = "__RAW_";
constexpr std::string_view kMarkerEnd = "__";

// The bridge pattern this program is built for: messages go straight to the shell.
constexpr std::string_view kPattern = "brownfield";

std::string wrapped_in_function(std::string_view body) {
  // The function scope keeps the body's var and function declarations out of the global object.
  // The newline before the closing brace matters when the body ends in a line comment, which would
  // otherwise swallow it.
  std::string out = "(function () {\n";
  out += body;
  out += "\n})();\n";
  return out;
}

}  // namespace

TemplateSlot TemplateSlot::value(std::string name, const nlohmann::json& value) {
  return {std::string(kValuePrefix) + name + std::string(kMarkerEnd), js_value_expression(value)};
}

TemplateSlot TemplateSlot::raw(std::string name, std::string text) {
  return {std::string(kRawPrefix) + name + std::string(kMarkerEnd), std::move(text)};
}

std::string fill_template(std::string_view script, const std::vector<TemplateSlot>& slots) {
  std::string out;
  out.reserve(script.size());
  size_t pos = 0;
  while (pos < script.size()) {
    size_t value_at = script.find(kValuePrefix, pos);
    size_t raw_at = script.find(kRawPrefix, pos);
    // npos is the largest size_t, so the minimum is the nearer marker, and it is npos only when
    // neither prefix was found.
    size_t start = std::min(value_at, raw_at);
    if (start == std::string_view::npos) break;
    size_t prefix_size = start == value_at ? kValuePrefix.size() : kRawPrefix.size();
    // The search starts behind the prefix because the prefix itself begins with "__". A slot name
    // ends at the first double underscore, so it must not contain one.
    size_t end = script.find(kMarkerEnd, start + prefix_size);
    if (end == std::string_view::npos) break;
    end += kMarkerEnd.size();
    std::string_view marker = script.substr(start, end - start);
    out.append(script.substr(pos, start - pos));
    const TemplateSlot* slot = nullptr;
    // The loop does not stop at a match, so the last of several slots with the same marker wins.
    for (const auto& candidate : slots) {
      if (candidate.marker == marker) slot = &candidate;
    }
    out.append(slot != nullptr ? std::string_view(slot->text) : marker);
    pos = end;
  }
  out.append(script.substr(std::min(pos, script.size())));
  return out;
}

std::string js_value_expression(const nlohmann::json& value) {
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
  const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out = "JSON.parse('";
  for (char c : json) {
    // The text is read twice, first as a JavaScript string and then as JSON, so JSON's own
    // backslashes must be doubled. A line break, dumped as \n, is written \\n here and reaches
    // JSON.parse as \n.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += "')";
  return out;
}

std::vector<std::string> page_scripts(const InvokeKey& key, const PageSettings& settings) {
  std::vector<std::string> scripts;
  scripts.emplace_back(text_of(js::ipc));
  scripts.emplace_back(text_of(js::globals));
  scripts.push_back(fill_template(
      text_of(js::transport),
      {TemplateSlot::value("invoke_key", key.text()),
       TemplateSlot::raw("process_ipc_message", std::string(text_of(js::process_ipc_message)))}));
  scripts.push_back(fill_template(text_of(js::metadata),
                                  {TemplateSlot::value("window_label", settings.window_label),
                                   TemplateSlot::value("webview_label", settings.webview_label)}));

  // These pieces share one script and are joined without separators, so each must end in a way
  // that lets the next begin.
  std::string combined;
  combined += fill_template(text_of(js::pattern), {TemplateSlot::value("pattern", kPattern)});
  combined += text_of(js::ipc_function);
  combined += text_of(js::core);
  combined += text_of(js::event_dispatcher);
  scripts.push_back(std::move(combined));

  for (auto group : {js::path_group, js::event_group, js::window_group}) {
    scripts.push_back(wrapped_in_function(text_of(group)));
  }
  return scripts;
}

// Any native button other than 8 is sent as 4, so callers should pass only 8 or 9.
std::string side_button_script(const SideButtonEvent& event) {
  // Side button 8 is the DOM's button 3 (back), 9 its button 4 (forward).
  const nlohmann::json pointer = {
      {"type", event.press ? "mousedown" : "mouseup"},
      {"button", event.native_button == 8 ? 3 : 4},
      {"buttons", event.buttons},
      {"detail", event.click_count},
      {"x", event.x},
      {"y", event.y},
      {"ctrlKey", event.ctrl},
      {"metaKey", event.meta},
      {"shiftKey", event.shift},
      {"altKey", event.alt},
  };
  return fill_template(text_of(js::side_button), {TemplateSlot::value("pointer", pointer)});
}

}  // namespace velmora::bridge
