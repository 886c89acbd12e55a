/*
 * Turns the two forms in which a page can send a command into one InvokeRequest. For a scheme
 * request, parse_scheme_head reads the path and headers, and parse_scheme_body then fills in the
 * body according to the content type the head settled on; parse_scheme_request chains the two. For
 * a posted message, parse_message_body takes everything but the page URL from a single JSON
 * object. Both ways stop at the first failure and return its text. The invoke key is only
 * extracted here; comparing it is left to the caller.
 */
#include "bridge/request.h"

#include <glib.h>

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace velmora::bridge {

namespace {

// Header values the page can only have meant as text: tab and the visible ASCII range with space.
bool is_visible_ascii(std::string_view value) {
  // An empty value passes. DEL, control characters other than tab and bytes from 0x80 up do not,
  // so UTF-8 text beyond ASCII is refused.
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7F);
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Returns pos unchanged when no token character stands there; callers use that to detect an empty
// token.
size_t token_end(std::string_view text, size_t pos) {
  while (pos < text.size() && is_token_char(text[pos])) ++pos;
  return pos;
}

// type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) ); gives the lower-case
// type/subtype.
std::optional<std::string> media_type_essence(std::string_view value) {
  // For example, ' Application/JSON; charset="a;b"' gives "application/json": the parameters are
  // checked for form and then dropped.
  value = trim(value);
  size_t type_end = token_end(value, 0);
  if (type_end == 0 || type_end >= value.size() || value[type_end] != '/') return std::nullopt;
  size_t subtype_end = token_end(value, type_end + 1);
  if (subtype_end == type_end + 1) return std::nullopt;
  std::string essence = ascii_lower(value.substr(0, subtype_end));

  std::string_view rest = trim(value.substr(subtype_end));
  while (!rest.empty()) {
    if (rest.front() != ';') return std::nullopt;
    rest = trim(rest.substr(1));
    // A semicolon with nothing after it is accepted, as in "text/css;".
    if (rest.empty()) break;
    size_t name_end = token_end(rest, 0);
    if (name_end == 0 || name_end >= rest.size() || rest[name_end] != '=') return std::nullopt;
    rest = rest.substr(name_end + 1);
    if (!rest.empty() && rest.front() == '"') {
      // Scanning starts past the opening quote, and a backslash skips two characters so that an
      // escaped quote does not end the string. A backslash at the very end moves pos beyond the
      // size, which is why the test below uses >=.
      size_t pos = 1;
      while (pos < rest.size() && rest[pos] != '"') pos += rest[pos] == '\\' ? 2 : 1;
      if (pos >= rest.size()) return std::nullopt;
      rest = rest.substr(pos + 1);
    } else {
      size_t end = token_end(rest, 0);
      if (end == 0) return std::nullopt;
      rest = rest.substr(end);
    }
    rest = trim(rest);
  }
  return essence;
}

Result<std::string> required_text_header(const Headers& headers, const char* name,
                                         const char* missing, const char* not_text) {
  // The string_view lookup relies on the map's transparent comparator, so no temporary std::string
  // is built and letter case does not matter.
  auto found = headers.find(std::string_view(name));
  if (found == headers.end()) return Error{missing};
  if (!is_visible_ascii(found->second)) return Error{not_text};
  return found->second;
}

Result<uint32_t> callback_header(const Headers& headers, const char* name, const char* missing,
                                 const char* not_text, const char* not_numeric) {
  auto text = required_text_header(headers, name, missing, not_text);
  if (!text) return text.error();
  auto id = parse_u32(*text);
  if (!id) return Error{not_numeric};
  return *id;
}

std::optional<uint32_t> json_u32(const nlohmann::json& value) {
  // Floating-point numbers are refused even when whole, such as 1.0. Negative values must be ruled
  // out before the unsigned read, where -1 would wrap to a huge number.
  if (!value.is_number_unsigned() && !value.is_number_integer()) return std::nullopt;
  if (value.is_number_integer() && value.get<int64_t>() < 0) return std::nullopt;
  uint64_t number = value.get<uint64_t>();
  if (number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(number);
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  // "Origin" and "ORIGIN" are each not less than the other, so the map treats them as one key. The
  // GLib function folds ASCII letters only and ignores the locale.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return g_ascii_tolower(x) < g_ascii_tolower(y);
  });
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  // Only one sign is removed: "+7" gives 7, while "+", "++7" and "-7" give nothing. Leading zeros
  // are allowed.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
    // Checking after every digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot overflow however long the text is. "4294967295" passes and
    // "4294967296" does not.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

Result<SchemeHead> parse_scheme_head(std::string_view path, const Headers& headers) {
  InvokeRequest invoke;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  invoke.command = percent_decode_lossy(path);

  // This default stands when the header is absent or holds characters outside visible ASCII; a
  // readable but malformed header is an error.
  std::string content_type = "application/octet-stream";
  if (auto found = headers.find(std::string_view("Content-Type"));
      found != headers.end() && is_visible_ascii(found->second)) {
    auto essence = media_type_essence(found->second);
    if (!essence) return Error{"unknown content type"};
    content_type = *essence;
  }

  auto key = required_text_header(headers, "Shell-Invoke-Key", "missing Shell-Invoke-Key header",
                                  "Shell invoke key header value must be a string");
  if (!key) return key.error();
  invoke.invoke_key = std::move(*key);

  auto origin = required_text_header(headers, "Origin", "missing Origin header",
                                     "Origin header value must be a string");
  if (!origin) return origin.error();
  // The visible-ASCII check has already excluded NUL, so c_str() covers the whole value. GLib
  // accepts only absolute URIs here, so the Origin value "null" fails.
  if (!g_uri_is_valid(origin->c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return Error{"Origin header is not a valid URL"};
  }
  invoke.page_url = std::move(*origin);

  auto callback = callback_header(headers, "Shell-Callback", "missing Shell-Callback header",
                                  "Shell callback header value must be a string",
                                  "Shell callback header value must be a numeric string");
  if (!callback) return callback.error();

  auto error = callback_header(headers, "Shell-Error", "missing Shell-Error header",
                               "Shell error header value must be a string",
                               "Shell error header value must be a numeric string");
  if (!error) return error.error();
  invoke.error = *error;

  // Unsupported types are reported last: a well-formed "text/plain" request that also lacks its
  // key is answered with the missing key.
  if (content_type != "application/octet-stream" && content_type != "application/json") {
    return Error{"content type " + content_type + " is not implemented"};
  }
  invoke.headers = headers;
  return SchemeHead{std::move(invoke), std::move(content_type)};
}

Result<InvokeRequest> parse_scheme_body(SchemeHead head, Bytes body) {
  InvokeRequest& invoke = head.invoke;
  // parse_scheme_head lets only two content types through, so the other branches can take the body
  // to be JSON.
  if (head.content_type == "application/octet-stream") {
    invoke.body = std::move(body);
  } else if (body.empty()) {
    // The JSON parser throws on empty input, so an empty body is taken as an object without
    // members.
    invoke.body = nlohmann::json::object();
  } else {
    try {
      invoke.body = nlohmann::json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::exception& e) {
      return Error{e.what()};
    }
  }
  // invoke is a reference into the parameter, so returning it without std::move would copy the
  // whole request.
  return std::move(invoke);
}

Result<InvokeRequest> parse_scheme_request(const SchemeRequest& request) {
  auto head = parse_scheme_head(request.path, request.headers);
  if (!head) return head.error();
  return parse_scheme_body(std::move(*head), request.body);
}

// Members are checked in the order cmd, callback, error, payload, key, options. The page URL comes
// from the caller, so nothing in the message can set it.
Result<InvokeRequest> parse_message_body(std::string_view text, std::string page_url) {
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Error{e.what()};
  }
  if (!body.is_object()) return Error{"the message must be a JSON object"};

  auto member = [&](const char* name) -> const nlohmann::json* {
    // A null pointer means the member is absent; a member holding JSON null still gives a valid
    // pointer. The pointers lead into body and hold while it is unchanged.
    auto found = body.find(name);
    return found == body.end() ? nullptr : &*found;
  };
  auto missing = [](const char* name) { return Error{std::string("missing field ") + name}; };

  InvokeRequest invoke;
  invoke.page_url = std::move(page_url);

  const auto* cmd = member("cmd");
  if (cmd == nullptr) return missing("cmd");
  if (!cmd->is_string()) return Error{"field cmd must be a string"};
  invoke.command = cmd->get<std::string>();

  uint32_t callback = 0;
  for (auto [name, target] : {std::pair{"callback", &callback}, {"error", &invoke.error}}) {
    const auto* id = member(name);
    if (id == nullptr) return missing(name);
    auto number = json_u32(*id);
    if (!number) return Error{std::string("field ") + name + " must be an unsigned 32-bit number"};
    *target = *number;
  }

  const auto* payload = member("payload");
  if (payload == nullptr) return missing("payload");
  // Any JSON value will do, null included; only a missing payload is refused.
  invoke.body = *payload;

  const auto* key = member("__SHELL_INVOKE_KEY__");
  if (key == nullptr) return missing("__SHELL_INVOKE_KEY__");
  if (!key->is_string()) return Error{"field __SHELL_INVOKE_KEY__ must be a string"};
  invoke.invoke_key = key->get<std::string>();

  if (const auto* options = member("options"); options != nullptr && !options->is_null()) {
    if (!options->is_object()) return Error{"field options must be an object"};
    if (auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
      if (!headers->is_object()) return Error{"field options.headers must be an object"};
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return Error{"header " + name + " must have a string value"};
        // Names that differ only in case are separate in JSON but one key in Headers. emplace
        // keeps the first, and the JSON object iterates in byte order, so "Origin" wins over
        // "origin".
        invoke.headers.emplace(name, value.get<std::string>());
      }
    }
    // Only the type is checked; the value is not kept in the request.
    if (auto blocked = options->find("customProtocolIpcBlocked");
        blocked != options->end() && !blocked->is_null() && !blocked->is_boolean()) {
      return Error{"field options.customProtocolIpcBlocked must be a boolean"};
    }
  }
  return invoke;
}

}  // namespace velmora::bridge
