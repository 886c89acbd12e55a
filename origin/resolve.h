#pragma once

// How the internal origin answers a request: from the request URI to an asset of the compiled-in
// table, its media type, and the response handed back to the engine. No GTK, no WebKit.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "origin/asset_table.h"

namespace velmora::origin {

inline constexpr std::string_view kOriginBase = "internal://localhost";

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request as copied from the engine. Only the URI decides the answer.
struct Request {
  std::string uri;
  std::string method;
  Headers headers;
  std::string body;
};

// The request record, or an error when the URI is not an absolute URI or the method not a token.
Result<Request> make_request(std::string uri, std::string method, Headers headers,
                             std::string body);

// The path of a request URI: the text after the origin base, query and fragment cut off; empty
// for any URI outside the origin.
std::string extract_path(std::string_view uri);

// Percent-decodes text; a "%" that starts no valid escape stays as it is.
std::string percent_decode(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

struct Asset {
  std::string bytes;
  std::string media_type;
  std::optional<std::string> content_security_policy;
};

// Finds the asset for a path, falling back to the page; fails with "asset not found: <name>".
Result<Asset> resolve_asset(const AssetTable& assets, std::string_view path);

// The media type of an asset from its bytes and its requested name.
std::string media_type(std::string_view bytes, std::string_view name);

// The media type the extension of a name stands for; "text/html" for unknown ones.
std::string_view media_type_for_extension(std::string_view name);

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// The response to a request for a path, allowed to be read by pages of the given window origin.
Response build_response(const AssetTable& assets, std::string_view path,
                        std::string_view window_origin);

// The whole answer to one request.
Response answer(const AssetTable& assets, const Request& request, std::string_view window_origin);

}  // namespace velmora::origin
