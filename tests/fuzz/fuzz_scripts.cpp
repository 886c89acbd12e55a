// Template filling of the bridge scripts. A filled value slot is JavaScript that evaluates to the
// value put in, whatever its text; filling is one pass, so text put in is never filled again; and
// the page scripts carry the invoke key and the labels only where their slots are.

#include <fuzzer/FuzzedDataProvider.h>

#include "bridge/scripts.h"
#include "tests/fuzz/property.h"

namespace velmora::bridge {
namespace {

using fuzz::read_js_literal;
using fuzz::valid_utf8;

constexpr std::string_view kCall = "JSON.parse(";

// Every JSON.parse('...') expression of a script, decoded, and the script with them cut out.
struct Expressions {
  std::vector<nlohmann::json> values;
  std::string rest;
};

Expressions expressions_of(std::string_view script) {
  Expressions found;
  size_t pos = 0;
  for (;;) {
    size_t at = script.find(kCall, pos);
    if (at == std::string_view::npos) break;
    found.rest.append(script.substr(pos, at - pos));
    auto literal = read_js_literal(script, at + kCall.size());
    PROPERTY(literal.has_value());
    PROPERTY(script[at + kCall.size()] == '\'');
    PROPERTY(literal->end < script.size() && script[literal->end] == ')');
    PROPERTY(valid_utf8(literal->value));
    PROPERTY(nlohmann::json::accept(literal->value));
    found.values.push_back(nlohmann::json::parse(literal->value));
    pos = literal->end + 1;
  }
  found.rest.append(script.substr(pos));
  return found;
}

bool is_valid_text(const nlohmann::json& value) {
  try {
    (void)value.dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;  // a string that is not UTF-8
  }
}

// A value of any shape, or a string of any bytes, turned into one expression and read back.
void check_value(std::string_view text) {
  nlohmann::json value = nlohmann::json::accept(text) ? nlohmann::json::parse(text)
                                                      : nlohmann::json(std::string(text));
  const std::string expression = js_value_expression(value);
  PROPERTY(expression.starts_with(kCall));
  Expressions found = expressions_of(expression);
  PROPERTY(found.values.size() == 1 && found.rest.empty());
  if (is_valid_text(value)) {
    PROPERTY(found.values[0] == value);
  } else {
    PROPERTY(found.values[0].is_string());
  }
}

// A template built from pieces, so the expected result is known: literal text (which can form no
// marker), markers with a slot, markers without one, and a marker left open at the end.
void check_fill(FuzzedDataProvider& input) {
  auto name_of = [&input] {
    std::string name = input.ConsumeRandomLengthString(8);
    std::erase(name, '_');
    return name;
  };
  std::vector<TemplateSlot> slots;
  for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    std::string name = name_of();
    TemplateSlot slot =
        input.ConsumeBool()
            ? TemplateSlot::value(name, nlohmann::json(input.ConsumeRandomLengthString(32)))
            : TemplateSlot::raw(name, input.ConsumeRandomLengthString(64));
    bool repeated = false;
    for (const auto& other : slots) repeated = repeated || other.marker == slot.marker;
    if (!repeated) slots.push_back(std::move(slot));
  }
  std::string script;
  std::string expected;
  for (int i = input.ConsumeIntegralInRange(0, 12); i > 0; --i) {
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0: {
        std::string text = input.ConsumeRandomLengthString(32);
        std::replace(text.begin(), text.end(), '_', '-');
        script += text;
        expected += text;
        break;
      }
      case 1: {
        if (slots.empty()) break;
        const TemplateSlot& slot = slots[input.ConsumeIntegralInRange<size_t>(0, slots.size() - 1)];
        script += slot.marker;
        expected += slot.text;
        break;
      }
      default: {
        std::string marker = (input.ConsumeBool() ? "__TEMPLATE_" : "__RAW_") + name_of() + "__";
        bool filled = false;
        for (const auto& slot : slots) filled = filled || slot.marker == marker;
        if (filled) break;
        script += marker;
        expected += marker;
      }
    }
  }
  if (input.ConsumeBool()) {
    const std::string open = "__TEMPLATE_" + name_of();
    script += open;
    expected += open;
  }
  PROPERTY(fill_template(script, slots) == expected);
}

// Any script: without slots, and with slots that put back their own markers, it stays the same.
void check_identity(std::string_view script, FuzzedDataProvider& input) {
  PROPERTY(fill_template(script, {}) == script);
  std::vector<TemplateSlot> slots;
  for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    std::string name = input.ConsumeRandomLengthString(8);
    TemplateSlot slot =
        input.ConsumeBool() ? TemplateSlot::raw(name, "") : TemplateSlot::value(name, 0);
    slot.text = slot.marker;
    slots.push_back(std::move(slot));
  }
  PROPERTY(fill_template(script, slots) == script);
}

void check_page_scripts(FuzzedDataProvider& input) {
  const std::string key = input.ConsumeRandomLengthString(40);
  PageSettings settings;
  settings.window_label = input.ConsumeRandomLengthString(24);
  settings.webview_label = input.ConsumeRandomLengthString(24);
  const auto scripts = page_scripts(InvokeKey::from_text(key), settings);
  PROPERTY(scripts.size() == 8u);

  auto text = [](const std::string& value) {
    return valid_utf8(value) ? nlohmann::json(value) : nlohmann::json();
  };
  const std::vector<std::vector<nlohmann::json>> expected = {
      {},
      {},
      {text(key)},
      {text(settings.window_label), text(settings.webview_label)},
      {"brownfield"},
  };
  // Only the transport and metadata scripts depend on the input; the others are checked once.
  static bool checked_fixed = false;
  for (size_t i = checked_fixed ? 2 : 0; i < (checked_fixed ? 4 : scripts.size()); ++i) {
    Expressions found = expressions_of(scripts[i]);
    // Every slot was filled, and nothing the values brought in is left outside their literals.
    PROPERTY(found.rest.find("__TEMPLATE_") == std::string::npos);
    PROPERTY(found.rest.find("__RAW_") == std::string::npos);
    const std::vector<nlohmann::json> none;
    const auto& wanted = i < expected.size() ? expected[i] : none;
    PROPERTY(found.values.size() == wanted.size());
    for (size_t v = 0; v < wanted.size(); ++v) {
      if (wanted[v].is_null()) {
        PROPERTY(found.values[v].is_string());  // invalid UTF-8 arrives replaced
      } else {
        PROPERTY(found.values[v] == wanted[v]);
      }
    }
  }
  checked_fixed = true;
}

}  // namespace
}  // namespace velmora::bridge

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::bridge;
  if (size == 0) return 0;
  FuzzedDataProvider input(data + 1, size - 1);
  // The page scripts cost the most to build; they get one input in eight.
  switch (data[0] % 8) {
    case 0:
    case 1:
    case 2:
      check_value({reinterpret_cast<const char*>(data + 1), size - 1});
      break;
    case 3:
    case 4:
      check_fill(input);
      break;
    case 5:
    case 6: {
      std::string script = input.ConsumeRandomLengthString(2048);
      check_identity(script, input);
      break;
    }
    default:
      check_page_scripts(input);
  }
  return 0;
}
