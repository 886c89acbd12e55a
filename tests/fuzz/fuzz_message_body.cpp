// The post-message body: any text a page can post. Every parse ends in the invoke request the
// object describes or in one of the texts below, and that text is what the page's console shows.

#include <array>
#include <limits>

#include "bridge/request.h"
#include "tests/fuzz/property.h"

namespace velmora::bridge {
namespace {

// check() refers to entries 0 and 6 to 10 by position, so inserting or reordering texts means
// updating those indexes.
constexpr std::array<std::string_view, 13> kTexts = {
    "the message must be a JSON object",
    "missing field cmd",
    "missing field callback",
    "missing field error",
    "missing field payload",
    "missing field __SHELL_INVOKE_KEY__",
    "field cmd must be a string",
    "field callback must be an unsigned 32-bit number",
    "field error must be an unsigned 32-bit number",
    "field __SHELL_INVOKE_KEY__ must be a string",
    "field options must be an object",
    "field options.headers must be an object",
    "field options.customProtocolIpcBlocked must be a boolean",
};

// The JSON library stores a parsed 7 as unsigned and -1 as signed, hence two branches. 7.0 is a
// float and gives nothing.
std::optional<uint32_t> id_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    // The comparison is made in 64 bits before narrowing; casting 4294967296 first would turn it
    // into 0.
    if (number <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(number);
  } else if (value.is_number_integer()) {
    auto number = value.get<int64_t>();
    if (number >= 0 && number <= std::numeric_limits<uint32_t>::max()) {
      return static_cast<uint32_t>(number);
    }
  }
  return std::nullopt;
}

// The first header of options.headers whose value is not a string, if any.
const std::string* bad_header(const nlohmann::json& object, std::string& name) {
  auto options = object.find("options");
  if (options == object.end() || !options->is_object()) return nullptr;
  auto headers = options->find("headers");
  if (headers == options->end() || !headers->is_object()) return nullptr;
  // The library's default object is sorted by key, so for {"b":1,"a":2} the first bad header is
  // "a", whatever the order in the text.
  for (const auto& [key, value] : headers->items()) {
    if (!value.is_string()) {
      // The caller's string holds the name, since key does not outlive the loop; the returned
      // pointer refers to that string.
      name = key;
      return &name;
    }
  }
  return nullptr;
}

void check(std::string_view text) {
  const std::string page_url = "https://velmora.dating/";
  auto parsed = parse_message_body(text, page_url);

  // The library's own verdict splits the cases: text it refuses must fail with its message, and
  // text it accepts can be parsed below for comparison.
  if (!nlohmann::json::accept(text)) {
    PROPERTY(!parsed);
    PROPERTY(parsed.error().message.starts_with("[json.exception."));
    return;
  }
  const nlohmann::json value = nlohmann::json::parse(text);
  if (!parsed) {
    const std::string& message = parsed.error().message;
    std::string header_name;
    bool known = false;
    for (std::string_view candidate : kTexts) known = known || message == candidate;
    // This text contains the header's name, so it cannot be in kTexts and is built from the object
    // instead.
    if (!known && bad_header(value, header_name) != nullptr) {
      known = message == "header " + header_name + " must have a string value";
    }
    PROPERTY(known);
    // Each text names a real fault of the object.
    if (message == kTexts[0]) PROPERTY(!value.is_object());
    // The checks below use at(), which throws on anything but an object.
    if (!value.is_object()) return;
    for (const char* field : {"cmd", "callback", "error", "payload", "__SHELL_INVOKE_KEY__"}) {
      if (message == std::string("missing field ") + field) PROPERTY(!value.contains(field));
    }
    // at() also throws when the field is absent, so a "must be" text for a missing field does not
    // pass here either.
    if (message == kTexts[6]) PROPERTY(!value.at("cmd").is_string());
    if (message == kTexts[7]) PROPERTY(!id_of(value.at("callback")));
    if (message == kTexts[8]) PROPERTY(!id_of(value.at("error")));
    if (message == kTexts[9]) PROPERTY(!value.at("__SHELL_INVOKE_KEY__").is_string());
    if (message == kTexts[10]) PROPERTY(!value.at("options").is_object());
    return;
  }

  // A message that parses carries exactly what the object says.
  PROPERTY(value.is_object());
  const InvokeRequest& invoke = *parsed;
  PROPERTY(invoke.command == value.at("cmd").get<std::string>());
  PROPERTY(id_of(value.at("callback")).has_value());
  // An empty optional never equals a number, so this also proves that the field is a valid id.
  PROPERTY(id_of(value.at("error")) == invoke.error);
  PROPERTY(std::get<nlohmann::json>(invoke.body) == value.at("payload"));
  PROPERTY(invoke.invoke_key == value.at("__SHELL_INVOKE_KEY__").get<std::string>());
  PROPERTY(invoke.page_url == page_url);
  auto options = value.find("options");
  // The order matters: at("headers") is reached only once contains() has found the member. Absent
  // and null both mean no headers.
  if (options == value.end() || options->is_null() || !options->contains("headers") ||
      options->at("headers").is_null()) {
    PROPERTY(invoke.headers.empty());
  } else {
    PROPERTY(options->is_object());
    const auto& headers = options->at("headers");
    // {"A":"1","a":"2"} has two members but makes one header, so the count may shrink but not
    // grow.
    PROPERTY(invoke.headers.size() <= headers.size());
    for (const auto& [name, header] : headers.items()) {
      // Names that differ only in letter case are one header; one of their values is kept.
      auto found = invoke.headers.find(name);
      PROPERTY(found != invoke.headers.end());
      // The value is compared only when the kept spelling is this one; otherwise the kept value
      // may belong to the other spelling.
      if (found->first == name) PROPERTY(found->second == header.get<std::string>());
    }
    if (auto blocked = options->find("customProtocolIpcBlocked"); blocked != options->end()) {
      PROPERTY(blocked->is_null() || blocked->is_boolean());
    }
  }
}

}  // namespace
}  // namespace velmora::bridge

// The raw bytes are the message itself, with no provider in between, so a saved input can be read
// and written as plain JSON. The view borrows the bytes and needs no terminating NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::bridge::check({reinterpret_cast<const char*>(data), size});
  return 0;
}
