// The internal origin from the request URI to the response: request record, path extraction,
// resolution through the fallback chain, media type and response assembly, against the program's
// own table and against tables of fuzzed entries (valid Brotli streams and corrupt ones).

#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "base/text.h"
#include "origin/resolve.h"
#include "origin/window_origin.h"
#include "tests/fuzz/property.h"

namespace velmora::origin {
namespace {

using fuzz::valid_utf8;

constexpr std::array<std::string_view, 12> kExtensionTypes = {
    "text/javascript",
    "application/octet-stream",
    "text/css",
    "text/csv",
    "image/vnd.microsoft.icon",
    "video/mp4",
    "application/rtf",
    "image/svg+xml",
    "text/plain",
    "text/html",
    "application/json",
    "application/ld+json",
};

constexpr std::array<std::string_view, 6> kWindowUrls = {
    "https://velmora.dating/",  "http://127.0.0.1:38517/", "https://velmora.dating:8443/x",
    "data:text/html,<p>hi</p>", "http://[::1]:80/",        "internal://localhost/"};

const std::string& embedded_page() {
  static const std::string page = *AssetTable::embedded().read("/index.html");
  return page;
}

// A valid Brotli stream of the bytes, made of stored (uncompressed) meta-blocks of up to 4096
// bytes each: cheap to make on every run, unlike the encoder, and read by the same decoder steps.
// Small windows keep the decoder's ring buffer small; a large one costs a fresh mapping per read.
std::vector<unsigned char> stored_stream(std::string_view bytes) {
  std::vector<unsigned char> out;
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint64_t value, int width) {
    bits |= value << count;
    count += width;
  };
  auto flush_to_byte = [&] {
    while (count > 0) {
      out.push_back(static_cast<unsigned char>(bits & 0xff));
      bits >>= 8;
      count = count >= 8 ? count - 8 : 0;
    }
    bits = 0;
  };
  put(0x21, 7);  // a window of 2^10 bytes, as small as the program's own entry has
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    std::string_view block = bytes.substr(at, 4096);
    put(0, 1);                  // not the last meta-block
    put(0, 2);                  // its length takes four nibbles
    put(block.size() - 1, 16);  // the length less one
    put(1, 1);                  // stored as it is
    flush_to_byte();
    out.insert(out.end(), block.begin(), block.end());
  }
  put(1, 1);  // the last meta-block, and empty
  put(1, 1);
  flush_to_byte();
  return out;
}

// The name the lookup works with, as the resolution steps describe it.
std::string name_of(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  if (decoded.empty()) return "index.html";
  return decoded.front() == '/' ? decoded.substr(1) : decoded;
}

const std::string* header(const Response& response, std::string_view name, int* count = nullptr) {
  const std::string* found = nullptr;
  int seen = 0;
  for (const auto& [key, value] : response.headers) {
    if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0) {
      if (found == nullptr) found = &value;
      ++seen;
    }
  }
  if (count != nullptr) *count = seen;
  return found;
}

void check_response(const Response& response, std::string_view origin) {
  PROPERTY(response.status == 200 || response.status == 500);
  int origins = 0;
  const std::string* allowed = header(response, "Access-Control-Allow-Origin", &origins);
  PROPERTY(origins == 1 && *allowed == origin);
  PROPERTY(header(response, "Content-Security-Policy") == nullptr);
  int types = 0;
  header(response, "content-type", &types);
  PROPERTY(types == 1);
}

void check_text_helpers(std::string_view text) {
  const std::string lossy = utf8_lossy(text);
  PROPERTY(valid_utf8(lossy));
  if (valid_utf8(text)) PROPERTY(lossy == text);
  if (text.find('%') == std::string_view::npos) PROPERTY(percent_decode(text) == text);
  PROPERTY(percent_decode(text).size() <= text.size());
  std::string_view type = media_type_for_extension(text);
  PROPERTY(std::find(kExtensionTypes.begin(), kExtensionTypes.end(), type) !=
           kExtensionTypes.end());
}

}  // namespace
}  // namespace velmora::origin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::origin;
  using velmora::utf8_lossy;
  FuzzedDataProvider input(data, size);

  std::string uri;
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      uri = "internal://localhost";
      break;
    case 1:
      uri = "internal://localhost/";
      break;
    default:
      break;
  }
  uri += input.ConsumeRandomLengthString(512);
  const std::string window_url = input.ConsumeBool()
                                     ? std::string(kWindowUrls[input.ConsumeIntegralInRange(0, 5)])
                                     : input.ConsumeRandomLengthString(128);
  const std::string origin = window_origin(window_url);
  PROPERTY(origin == "null" || origin.find("://") != std::string::npos);

  auto request =
      make_request(uri, input.ConsumeBool() ? "GET" : input.ConsumeRandomLengthString(8));
  if (!request) {
    PROPERTY(request.error().message == "Internal server error: could not create request.");
  }

  // Path extraction: the text after the origin base, never a query or a fragment.
  const std::string path = extract_path(uri);
  PROPERTY(path.find_first_of("?#") == std::string::npos);
  const std::string_view before_query = std::string_view(uri).substr(0, uri.find_first_of("?#"));
  if (before_query.starts_with(kOriginBase)) {
    PROPERTY(std::string(kOriginBase) + path == before_query);
  } else {
    PROPERTY(path.empty());
  }
  check_text_helpers(path);
  const std::string name = name_of(path);

  // The program's table: every request finds the page, typed by its content unless named ".svg".
  static const AssetTable embedded = AssetTable::embedded();
  Response page =
      request ? answer(embedded, *request, origin) : build_response(embedded, path, origin);
  check_response(page, origin);
  PROPERTY(page.status == 200);
  PROPERTY(page.body == embedded_page());
  PROPERTY(*header(page, "content-type") ==
           (name.ends_with(".svg") ? "image/svg+xml" : "text/html"));

  // A fuzzed table: keys near the name, some entries valid streams, some corrupt.
  std::vector<std::string> keys;
  std::vector<std::vector<unsigned char>> streams;
  std::vector<std::optional<std::string>> contents;
  const std::string key = name.starts_with('/') ? name : "/" + name;
  const std::array<std::string, 4> near = {key, key + ".html", key + "/index.html", "/index.html"};
  for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
    keys.push_back(input.ConsumeBool() ? near[input.ConsumeIntegralInRange(0, 3)]
                                       : "/" + input.ConsumeRandomLengthString(16));
    std::string content = input.ConsumeRandomLengthString(512);
    if (input.ConsumeBool()) {
      // Repeated, so reading crosses the 4096-byte steps.
      std::string repeated;
      for (int times = input.ConsumeIntegralInRange(1, 20); times > 0; --times) repeated += content;
      streams.push_back(stored_stream(repeated));
      contents.emplace_back(std::move(repeated));
    } else {
      if (!content.empty()) content[0] = static_cast<char>((content[0] & 0x80) | 0x21);
      streams.emplace_back(content.begin(), content.end());
      contents.emplace_back(std::nullopt);
    }
  }
  std::vector<AssetEntry> entries;
  for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], streams[i]});
  const AssetTable table(std::move(entries));

  for (size_t i = 0; i < keys.size(); ++i) {
    std::optional<std::string> read = brotli_decompress(streams[i]);
    if (contents[i]) PROPERTY(read == contents[i]);
  }

  Response response = build_response(table, path, origin);
  check_response(response, origin);
  const std::string* type = header(response, "content-type");
  std::optional<std::string> hit;
  std::string hit_key;
  for (const std::string& candidate : near) {
    hit = table.read(candidate);
    if (hit) {
      hit_key = candidate;
      break;
    }
  }
  if (!hit) {
    PROPERTY(response.status == 500);
    PROPERTY(*type == "text/plain");
    PROPERTY(response.body == "asset not found: " + name);
    return 0;
  }
  PROPERTY(response.status == 200);
  if (hit_key.ends_with(".html")) {
    PROPERTY(valid_utf8(response.body));
    PROPERTY(response.body == utf8_lossy(*hit));
  } else {
    PROPERTY(response.body == *hit);
  }
  PROPERTY(*type == media_type(response.body, name));
  return 0;
}
