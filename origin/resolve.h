#pragma once

// How the internal origin answers a request: from the request URI to an asset of the compiled-in
// table, its media type, and the response handed back to the engine. No GTK, no WebKit.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/schemes.h"
#include "base/text.h"
#include "origin/asset_table.h"

namespace velmora::origin {

// A request as the engine hands it over. Only the URI decides the answer; the method must be
// well-formed, and headers and body, which change nothing, are not kept.
struct Request {
  std::string uri;
  std::string method;
};

// The request record, or an error when the URI is not an absolute URI or the method not a token.
Result<Request> make_request(std::string uri, std::string method);

// The path of a request URI: the text after the origin base, query and fragment cut off; empty
// for any URI outside the origin.
std::string extract_path(std::string_view uri);

struct Asset {
  std::string bytes;
  std::string media_type;
};

// Finds the asset for a path, falling back to the page; fails with "asset not found: <name>".
Result<Asset> resolve_asset(const AssetTable& assets, std::string_view path);

// The media type of an asset from its bytes and its requested name.
std::string media_type(std::string_view bytes, std::string_view name);

// The media type the extension of a name stands for; "text/html" for unknown ones.
std::string_view media_type_for_extension(std::string_view name);

struct Response {
  int status = 0;
  HeaderList headers;
  std::string body;
};

// The response to a request for a path, allowed to be read by pages of the given window origin.
Response build_response(const AssetTable& assets, std::string_view path,
                        std::string_view window_origin);

// The whole answer to one request.
Response answer(const AssetTable& assets, const Request& request, std::string_view window_origin);

}  // namespace velmora::origin
