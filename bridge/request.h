#pragma once

// The records of the invoke protocol and the parsing of both transports' messages into one form.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace velmora::bridge {

// Orders header names without regard to ASCII letter case, as HTTP compares them.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::map<std::string, std::string, HeaderNameLess>;

using Bytes = std::vector<uint8_t>;

// A command's arguments: a JSON value, or the bytes of an octet-stream request.
using InvokeBody = std::variant<nlohmann::json, Bytes>;

struct InvokeRequest {
  std::string command;  // exactly as the page named it
  // The page's callback for the command's error, the only answer it gets; the callback for a
  // success is checked but never answered, so not kept.
  uint32_t error = 0;
  std::string page_url;
  InvokeBody body;
  Headers headers;
  std::string invoke_key;
};

// What the dispatch hands back to the transport.
// No command of this program has a handler, so every answer is an error: a JSON string holding
// its text.
struct InvokeResponse {
  static InvokeResponse error_text(std::string text) { return {nlohmann::json(std::move(text))}; }

  nlohmann::json error;
};

// A POST to the ipc scheme as the engine hands it over.
struct SchemeRequest {
  std::string path;  // the URL path, still percent-encoded
  Headers headers;
  Bytes body;
};

// Everything of a scheme request that needs no body: the command from the path, the content type's
// verdict, the invoke key, the page URL and both callback ids, checked in that order. The shell
// compares the invoke key before it reads a body, because the engine's own body reader can fail
// badly on some bodies and a request that cannot prove where it comes from must not get that far.
struct SchemeHead {
  InvokeRequest invoke;      // all but the body
  std::string content_type;  // "application/json" or "application/octet-stream"
};
Result<SchemeHead> parse_scheme_head(std::string_view path, const Headers& headers);

// The body, read as the content type says: kept as bytes, or parsed as JSON.
Result<InvokeRequest> parse_scheme_body(SchemeHead head, Bytes body);

// Head and body in order, for a request whose body is at hand; the first failure's text is the
// answer.
Result<InvokeRequest> parse_scheme_request(const SchemeRequest& request);

// A post-message body; the page URL is the address of the page that posted it.
Result<InvokeRequest> parse_message_body(std::string_view text, std::string page_url);

// An unsigned 32-bit decimal number, with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace velmora::bridge
