// The ipc scheme's request parse: URL path, headers (names in any case, values of any bytes),
// content type and body. Every parse ends in the invoke request the input describes or in the text
// of the first step that fails; the steps that need no body give their verdict on the headers
// alone.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <charconv>

#include "base/text.h"
#include "bridge/request.h"
#include "tests/fuzz/property.h"

namespace velmora::bridge {
namespace {

using fuzz::valid_utf8;

constexpr std::array<const char*, 7> kNames = {"Content-Type",
                                               "Shell-Invoke-Key",
                                               "Origin",
                                               "Shell-Callback",
                                               "Shell-Error",
                                               "Shell-Channel-Id",
                                               "Access-Control-Request-Method"};

// Values a real page sends, so the fuzzer gets past the early steps.
constexpr std::array<const char*, 12> kValues = {"application/json",
                                                 "application/octet-stream",
                                                 "text/plain",
                                                 "multipart/form-data; boundary=x",
                                                 "Application/JSON; charset=\"utf-8\"",
                                                 "http://127.0.0.1:38517",
                                                 "internal://localhost",
                                                 "https://velmora.dating",
                                                 "4294967295",
                                                 "+17",
                                                 "0",
                                                 "rwB$7dy:JP0n3MhTw7*q"};

// Bit i of one 32-bit draw decides whether name[i] swaps case, so a draw of 5 (bits 0 and 2) turns
// "Origin" into "orIgin". Characters that are not ASCII letters, such as "-", stay as they are.
std::string random_case(FuzzedDataProvider& input, std::string name) {
  uint32_t flips = input.ConsumeIntegral<uint32_t>();
  // Shifting a 32-bit value by 32 or more is undefined, so later characters keep their case. The
  // longest entry of kNames has 29 characters and fits.
  for (size_t i = 0; i < name.size() && i < 32; ++i) {
    if ((flips >> i & 1) != 0) {
      name[i] = g_ascii_isupper(name[i]) ? g_ascii_tolower(name[i]) : g_ascii_toupper(name[i]);
    }
  }
  return name;
}

std::string value_of(FuzzedDataProvider& input) {
  // Both ends of the range are inclusive, so 11 is the last index of the 12 entries in kValues.
  // Change the two together: a larger bound reads past the array, and a smaller one leaves values
  // unused.
  if (input.ConsumeBool()) return kValues[input.ConsumeIntegralInRange<size_t>(0, 11)];
  return input.ConsumeRandomLengthString(256);
}

// Returns a pointer into the map, or null when the name is absent. Callers dereference it directly
// only where an earlier step has already shown that the header exists.
const std::string* header(const Headers& headers, const char* name) {
  auto found = headers.find(std::string_view(name));
  return found == headers.end() ? nullptr : &found->second;
}

// Tab and 0x20 to 0x7E pass; other control bytes, 0x7F and everything from 0x80 up do not. An
// empty value passes, so an empty Shell-Callback is answered as not numeric rather than as not a
// string.
bool visible_ascii(const std::string& value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// An unsigned 32-bit decimal, one leading "+" allowed, read another way than the parser does.
std::optional<uint32_t> decimal_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The empty test comes first because front() needs at least one character, and a lone "+" is
  // empty by now. Only one sign was removed, so "+17" gives 17 while "++17" still starts with "+"
  // and is refused.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so "12a" yields 12 with end short
  // of the text; comparing end refuses it. 4294967295 passes, and 4294967296 sets the out-of-range
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// Strips spaces and tabs only. The result is a view of the caller's bytes, so it must not outlive
// them.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Empty text is no token, which makes "/json" and "text/" fail in is_bare_media_type. Space, ";"
// and "/" are outside the set, so parameters or a second slash fail there too.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!g_ascii_isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string::npos) {
      return false;
    }
  }
  return true;
}

// A bare "type/subtype" with nothing after it: always a media type.
bool is_bare_media_type(std::string_view value) {
  // Only a true result is used as evidence. "multipart/form-data; boundary=x" gives false because
  // of its parameter, and that says nothing about whether the parser should accept it.
  value = trim(value);
  size_t slash = value.find('/');
  return slash != std::string_view::npos && is_token(value.substr(0, slash)) &&
         is_token(value.substr(slash + 1));
}

// The text a header step answers with when its header is wrong, or nothing when it is fine.
std::optional<std::string> text_header_fault(const Headers& headers, const char* name,
                                             const char* missing, const char* not_text) {
  const std::string* value = header(headers, name);
  if (value == nullptr) return missing;
  if (!visible_ascii(*value)) return not_text;
  return std::nullopt;
}

std::optional<std::string> id_header_fault(const Headers& headers, const char* name,
                                           const char* missing, const char* not_text,
                                           const char* not_numeric) {
  // Running the text step first also guarantees that the header exists, which the dereference on
  // the next line relies on.
  if (auto fault = text_header_fault(headers, name, missing, not_text)) return fault;
  if (!decimal_u32(*header(headers, name))) return not_numeric;
  return std::nullopt;
}

bool is_json_error(const std::string& text) { return text.starts_with("[json.exception."); }

// Runs the full parse and the headers-only parse on one request, then works out the answer again
// with the helpers above and compares. The steps here must stand in the parser's order, because a
// request with several faults is answered with the text of the first.
void check(const SchemeRequest& request) {
  auto parsed = parse_scheme_request(request);
  auto head = parse_scheme_head(request.path, request.headers);
  const Headers& headers = request.headers;

  std::string_view path = request.path;
  // One slash is removed at most, so "//a" leaves "/a" as the command.
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string command = percent_decode_lossy(path);
  // Escapes such as "%FF" decode to bytes that are not UTF-8 on their own; the command must come
  // out valid even then.
  PROPERTY(valid_utf8(command));
  // With no escape to decode and no bad byte to replace, the command has to be the path unchanged.
  if (path.find('%') == std::string_view::npos && valid_utf8(path)) PROPERTY(command == path);

  // Compares the two number readers on whatever value is present, even when an earlier step will
  // fail the request. Equal means both refuse the value or both give the same number.
  for (const char* name : {"Shell-Callback", "Shell-Error", "Shell-Channel-Id"}) {
    if (const std::string* value = header(headers, name)) {
      PROPERTY(parse_u32(*value) == decimal_u32(*value));
    }
  }

  const std::string* content_type = header(headers, "Content-Type");
  const bool typed = content_type != nullptr && visible_ascii(*content_type);
  // This verdict is taken from the parser and only tested for plausibility: the header was
  // readable text and not a plain "type/subtype". The return keeps it out of the ordered steps
  // below.
  if (!parsed && parsed.error().message == "unknown content type") {
    PROPERTY(!head && head.error().message == parsed.error().message);
    PROPERTY(typed);
    PROPERTY(!is_bare_media_type(*content_type));
    return;
  }
  // Past the content type step, every later step's verdict follows from the headers alone.
  std::string essence = "application/octet-stream";
  // An absent or unreadable content type is no fault here; the essence stays at the octet-stream
  // default.
  if (typed) {
    std::string_view value = trim(*content_type);
    // Without a delimiter find_first_of gives npos and substr keeps the whole value.
    // Application/JSON; charset="utf-8" is cut at the semicolon and becomes "application/json".
    essence = lower(value.substr(0, value.find_first_of("; \t")));
  }

  // Holds the first fault found; each later step is skipped once it is set. If the key and Origin
  // are both missing, the answer is about the key.
  std::optional<std::string> expected;
  if (!expected) {
    expected = text_header_fault(headers, "Shell-Invoke-Key", "missing Shell-Invoke-Key header",
                                 "Shell invoke key header value must be a string");
  }
  if (!expected) {
    expected = text_header_fault(headers, "Origin", "missing Origin header",
                                 "Origin header value must be a string");
    if (!expected) {
      // The text step has let no NUL byte through, so c_str() hands over the whole value. A
      // non-null result is a reference that must be released below, or each run would leak one.
      GUri* uri = g_uri_parse(header(headers, "Origin")->c_str(), G_URI_FLAGS_NONE, nullptr);
      if (uri == nullptr) expected = "Origin header is not a valid URL";
      if (uri != nullptr) g_uri_unref(uri);
    }
  }
  if (!expected) {
    expected = id_header_fault(headers, "Shell-Callback", "missing Shell-Callback header",
                               "Shell callback header value must be a string",
                               "Shell callback header value must be a numeric string");
  }
  if (!expected) {
    expected = id_header_fault(headers, "Shell-Error", "missing Shell-Error header",
                               "Shell error header value must be a string",
                               "Shell error header value must be a numeric string");
  }
  // Comes after the id steps, so "text/plain" with a bad Shell-Error is answered about
  // Shell-Error.
  if (!expected && essence != "application/json" && essence != "application/octet-stream") {
    expected = "content type " + essence + " is not implemented";
  }
  if (expected) {
    PROPERTY(!parsed);
    PROPERTY(parsed.error().message == *expected);
    // The headers alone give this answer, so the shell never needs the body for it.
    PROPERTY(!head);
    PROPERTY(head.error().message == *expected);
    return;
  }
  // Headers that pass make a head, whatever the body; the key is compared on it.
  PROPERTY(head.ok());
  PROPERTY(head->invoke.invoke_key == *header(headers, "Shell-Invoke-Key"));

  if (!parsed) {
    // Only the JSON parse is left to fail, with the parser's own message.
    PROPERTY(essence == "application/json");
    // An empty body cannot fail as JSON, since it stands for an empty object.
    PROPERTY(!request.body.empty());
    PROPERTY(is_json_error(parsed.error().message));
    // The library uses out_of_range for numbers too large to hold, such as 1e999, not for
    // malformed text. With any other message, accept() must refuse the body as well.
    if (!parsed.error().message.starts_with("[json.exception.out_of_range")) {
      PROPERTY(!nlohmann::json::accept(request.body.begin(), request.body.end()));
    }
    return;
  }
  const InvokeRequest& invoke = *parsed;
  PROPERTY(invoke.command == command);
  PROPERTY(invoke.invoke_key == *header(headers, "Shell-Invoke-Key"));
  // The Origin value is carried over byte for byte, not rebuilt from the parsed URL.
  PROPERTY(invoke.page_url == *header(headers, "Origin"));
  PROPERTY(decimal_u32(*header(headers, "Shell-Callback")).has_value());
  PROPERTY(invoke.error == *decimal_u32(*header(headers, "Shell-Error")));
  PROPERTY(invoke.headers == headers);
  // Other essences returned earlier with "is not implemented", so the else branch is JSON.
  if (essence == "application/octet-stream") {
    PROPERTY(std::holds_alternative<Bytes>(invoke.body));
    PROPERTY(std::get<Bytes>(invoke.body) == request.body);
  } else {
    PROPERTY(std::holds_alternative<nlohmann::json>(invoke.body));
    const auto& body = std::get<nlohmann::json>(invoke.body);
    if (request.body.empty()) {
      PROPERTY(body == nlohmann::json::object());
    } else {
      PROPERTY(nlohmann::json::accept(request.body.begin(), request.body.end()));
    }
  }
}

}  // namespace
}  // namespace velmora::bridge

// Draws the path, the five usual headers, up to four extra ones and then the body. Changing the
// order or a range changes what saved inputs mean. An exhausted provider returns the lowest value
// of a range, so empty input gives a request with all five good headers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::bridge;
  FuzzedDataProvider input(data, size);
  SchemeRequest request;
  request.path = input.ConsumeRandomLengthString(512);

  // The headers of a good request, each kept, dropped, or given another value; then others.
  constexpr std::array<std::pair<const char*, const char*>, 5> kGood = {{
      {"Content-Type", "application/json"},
      {"Shell-Invoke-Key", "rwB$7dy:JP0n3MhTw7*q"},
      {"Origin", "http://127.0.0.1:38517"},
      {"Shell-Callback", "3735928559"},
      {"Shell-Error", "7"},
  }};
  for (const auto& [name, value] : kGood) {
    // 0 keeps the good value, 1 drops the header, and both 2 and 3 replace the value, so
    // replacement gets half of the range.
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        request.headers.emplace(random_case(input, name), value);
        break;
      case 1:
        break;
      default:
        request.headers.emplace(random_case(input, name), value_of(input));
    }
  }
  for (int extra = input.ConsumeIntegralInRange(0, 4); extra > 0; --extra) {
    std::string name = input.ConsumeBool()
                           ? random_case(input, kNames[input.ConsumeIntegralInRange<size_t>(0, 6)])
                           : input.ConsumeRandomLengthString(32);
    request.headers.emplace(std::move(name), value_of(input));
  }
  // Must be the last draw, because it takes whatever bytes are left.
  std::vector<uint8_t> rest = input.ConsumeRemainingBytes<uint8_t>();
  request.body.assign(rest.begin(), rest.end());
  check(request);
  return 0;
}
