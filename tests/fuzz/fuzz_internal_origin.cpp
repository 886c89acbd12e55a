// The internal origin from the request URI to the response: request record, path extraction,
// resolution through the fallback chain, media type and response assembly, against the program's
// own table and against tables of fuzzed entries (valid Brotli streams and damaged ones). No
// expected answer is worked out from the path by the resolver's rules: a built request starts from
// the asset name it asks for and encodes that name as a page may, its table is built around the
// name, and every entry's bytes and media type are known when it is made. Requests left to the
// fuzzer get what holds for every request: nothing but a readable entry's bytes is ever served, and
// the answer ignores what it must ignore.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <map>

#include "base/text.h"
#include "origin/resolve.h"
#include "origin/window_origin.h"
#include "tests/fuzz/property.h"

namespace velmora::origin {
namespace {

using fuzz::escaped;
using fuzz::valid_utf8;

constexpr std::string_view kSvg = "image/svg+xml";
constexpr std::string_view kHtml = "text/html";

// First bytes whose media type is a fact of the format, all ASCII, so repairing an .html entry
// leaves them as they are.
struct Announced {
  std::string_view bytes;
  std::string_view media_type;
};
constexpr std::array<Announced, 7> kAnnounced = {{
    {"GIF89a", "image/gif"},
    {"%PDF-", "application/pdf"},
    {"OggS", "audio/ogg"},
    {"wOFF", "font/woff"},
    {"<?xml version=\"1.0\"?>", "application/xml"},
    {"<!DOCTYPE html>", "text/html"},
    {"\n  <p>", "text/html"},
}};

// Names whose extension says the type; "" stands for a name without a dot.
struct Extension {
  std::string_view suffix;
  std::string_view media_type;
};
constexpr std::array<Extension, 8> kExtensions = {{
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".txt", "text/plain"},
    {".html", "text/html"},
    {".svg", "image/svg+xml"},
    {".zz", "text/html"},
    {"", "text/html"},
}};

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

std::string utf8_text(std::string bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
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

bool same(const Response& a, const Response& b) {
  return a.status == b.status && a.headers == b.headers && a.body == b.body;
}

void check_text_helpers(FuzzedDataProvider& input, std::string_view text) {
  const std::string lossy = utf8_lossy(text);
  PROPERTY(valid_utf8(lossy));
  if (valid_utf8(text)) PROPERTY(lossy == text);
  if (text.find('%') == std::string_view::npos) PROPERTY(percent_decode(text) == text);
  PROPERTY(percent_decode(text).size() <= text.size());
  PROPERTY(percent_decode(escaped(input, text, true)) == text);
}

// The window origin of a URL built from its parts, and of any text.
std::string checked_window_origin(FuzzedDataProvider& input) {
  constexpr std::array<std::string_view, 6> kWindowUrls = {
      "https://velmora.dating/",  "http://127.0.0.1:38517/", "https://velmora.dating:8443/x",
      "data:text/html,<p>hi</p>", "http://[::1]:80/",        "internal://localhost/"};
  if (input.ConsumeBool()) {
    const std::string url = input.ConsumeBool()
                                ? std::string(kWindowUrls[input.ConsumeIntegralInRange(0, 5)])
                                : input.ConsumeRandomLengthString(128);
    const std::string origin = window_origin(url);
    PROPERTY(origin == "null" || origin.find("://") != std::string::npos);
    return origin;
  }
  // A scheme, a host, a port that is written out but is the default, or one that is not; the
  // path, query and fragment are not part of the origin.
  const bool secure = input.ConsumeBool();
  std::string expected = secure ? "https://" : "http://";
  for (unsigned char c : input.ConsumeRandomLengthString(12))
    expected += "abcdefghijklmnop"[c % 16];
  if (expected.ends_with("//")) expected += "h";
  std::string url = expected;
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      url += secure ? ":443" : ":80";
      break;
    case 1: {
      const std::string port = ":" + std::to_string(input.ConsumeIntegralInRange(1024, 65535));
      url += port;
      expected += port;
      break;
    }
    default:
      break;
  }
  url += "/" + escaped(input, input.ConsumeRandomLengthString(32), true);
  if (input.ConsumeBool()) url += "?" + escaped(input, input.ConsumeRandomLengthString(16), false);
  if (input.ConsumeBool()) url += "#" + escaped(input, input.ConsumeRandomLengthString(16), false);
  const std::string origin = window_origin(url);
  PROPERTY(origin == expected);
  return origin;
}

// The bytes of one entry, unique in its table, and the type their first bytes announce.
struct Content {
  std::string bytes;
  std::optional<std::string_view> announced;
};

Content build_content(FuzzedDataProvider& input, size_t index) {
  Content content;
  const size_t kind = input.ConsumeIntegralInRange<size_t>(0, kAnnounced.size());
  std::string unit;
  if (kind < kAnnounced.size()) {
    unit = kAnnounced[kind].bytes;
    content.announced = kAnnounced[kind].media_type;
  } else {
    unit = "z";  // no format begins with it
  }
  unit += input.ConsumeRandomLengthString(256);
  // Repeated, so reading crosses the 4096-byte steps.
  for (int times = input.ConsumeIntegralInRange(1, 20); times > 0; --times) content.bytes += unit;
  content.bytes += "\n#" + std::to_string(index);
  // MP4 files say so at byte 4; nothing else here may, not even once an .html entry is repaired.
  for (size_t at = content.bytes.find("ftyp"); at != std::string::npos;
       at = content.bytes.find("ftyp", at)) {
    content.bytes[at + 1] = 'T';
  }
  return content;
}

enum class State { kReadable, kDamaged };

struct Entry {
  std::string key;
  State state;
  Content content;
  std::vector<unsigned char> stream;
};

Entry build_entry(FuzzedDataProvider& input, std::string key, State state, size_t index) {
  Entry entry{std::move(key), state, build_content(input, index), {}};
  entry.stream = stored_stream(entry.content.bytes);
  if (state == State::kDamaged) {
    // Cut short anywhere before its end, or with bytes after its end.
    if (input.ConsumeBool()) {
      entry.stream.resize(input.ConsumeIntegralInRange<size_t>(0, entry.stream.size() - 1));
    } else {
      entry.stream.push_back(input.ConsumeIntegral<unsigned char>());
    }
  }
  return entry;
}

// Every entry decodes to the bytes it was made of, or not at all when it was damaged.
void check_streams(const std::vector<Entry>& entries, const AssetTable& table) {
  for (const Entry& entry : entries) {
    const std::optional<std::string> read = table.read(entry.key);
    if (entry.state == State::kReadable) {
      PROPERTY(read == entry.content.bytes);
    } else {
      PROPERTY(!read);
    }
  }
}

AssetTable table_of(const std::vector<Entry>& entries,
                    const std::vector<std::vector<unsigned char>>& garbage,
                    const std::vector<std::string>& garbage_keys) {
  std::vector<AssetEntry> listed;
  for (const Entry& entry : entries) listed.push_back({entry.key, entry.stream});
  for (size_t i = 0; i < garbage.size(); ++i) listed.push_back({garbage_keys[i], garbage[i]});
  return AssetTable(std::move(listed));
}

// A request built around the asset name it asks for: the URI, the path it carries and the name.
struct BuiltRequest {
  std::string uri;
  std::string path;
  std::string name;
  Extension extension;
};

BuiltRequest build_request(FuzzedDataProvider& input) {
  BuiltRequest request;
  request.extension = kExtensions[input.ConsumeIntegralInRange<size_t>(0, kExtensions.size() - 1)];
  std::string stem = utf8_text(input.ConsumeRandomLengthString(24));
  if (request.extension.suffix.empty()) {
    std::replace(stem.begin(), stem.end(), '.', '-');
    if (stem.empty() || stem.ends_with('/')) stem += "x";
    // A name without a dot that is itself a type's word ("txt") is taken as that extension; the
    // row stands for a name that says no type, so such a stem gets a letter more.
    const std::string last = stem.substr(stem.rfind('/') + 1);
    for (const Extension& known : kExtensions) {
      if (!known.suffix.empty() && last == known.suffix.substr(1)) {
        stem += "x";
        break;
      }
    }
  }
  if (stem.starts_with('/')) stem[0] = 'x';
  const std::string name = stem + std::string(request.extension.suffix);

  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      request.name = name;
      request.path = "/" + escaped(input, name, true);
      if (input.ConsumeBool()) request.path += "/";  // one trailing slash changes nothing
      request.uri = std::string(kInternalOrigin) + request.path;
      break;
    case 1:
      // The root of the origin, with or without its slash, asks for the page.
      request.name = "index.html";
      request.extension = {".html", kHtml};
      request.path = input.ConsumeBool() ? "/" : "";
      request.uri = std::string(kInternalOrigin) + request.path;
      break;
    default: {
      // Outside the origin there is no path, so the root is asked for.
      constexpr std::array<std::string_view, 5> kElsewhere = {
          "internal://elsewhere", "http://localhost", "ipc://localhost", "internal:/localhost",
          "internal:localhost"};
      request.name = "index.html";
      request.extension = {".html", kHtml};
      request.uri = std::string(kElsewhere[input.ConsumeIntegralInRange<size_t>(0, 4)]) + "/" +
                    escaped(input, name, true);
    }
  }
  if (input.ConsumeBool()) {
    request.uri += "?" + escaped(input, input.ConsumeRandomLengthString(16), false);
  }
  if (input.ConsumeBool()) {
    request.uri += "#" + escaped(input, input.ConsumeRandomLengthString(16), false);
  }
  return request;
}

// Methods the engine may hand over; the second half are not HTTP tokens.
constexpr std::array<std::string_view, 8> kMethods = {"GET", "HEAD", "POST",    "M-SEARCH",
                                                      "",    "G T",  "GET\r\n", "GET()"};

void check_built(FuzzedDataProvider& input, const std::string& origin) {
  const BuiltRequest built = build_request(input);
  PROPERTY(extract_path(built.uri) == built.path);
  const size_t method = input.ConsumeIntegralInRange<size_t>(0, kMethods.size() - 1);
  const auto request = make_request(built.uri, std::string(kMethods[method]));
  PROPERTY(static_cast<bool>(request) == (method < 4));
  if (!request) {
    PROPERTY(request.error().message == "Internal server error: could not create request.");
    return;
  }
  const bool svg = built.extension.suffix == ".svg";

  // The program's table serves its page to every request, typed as HTML unless named as SVG.
  static const AssetTable embedded = AssetTable::embedded();
  const Response page = answer(embedded, *request, origin);
  check_response(page, origin);
  PROPERTY(page.status == 200 && page.body == embedded_page());
  PROPERTY(*header(page, "content-type") == (svg ? kSvg : kHtml));

  // The table around the name: each form of the fallback chain absent, readable or damaged, and
  // near misses of the name that a lookup must never take for it.
  const std::string key = "/" + built.name;
  std::vector<std::string> chain;
  for (std::string form : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (std::find(chain.begin(), chain.end(), form) == chain.end()) chain.push_back(form);
  }
  std::vector<Entry> entries;
  for (const std::string& form : chain) {
    const int state = input.ConsumeIntegralInRange(0, 2);
    if (state == 0) continue;
    entries.push_back(
        build_entry(input, form, state == 1 ? State::kReadable : State::kDamaged, entries.size()));
  }
  // The last one is the path as it came, before decoding and trimming.
  const std::array<std::string, 6> near = {
      key + "/", key + ".htm", "/index.htm", key + "/index", key.substr(0, key.size() - 1),
      built.path};
  for (int count = input.ConsumeIntegralInRange(0, 3); count > 0; --count) {
    std::string decoy = near[input.ConsumeIntegralInRange<size_t>(0, near.size() - 1)];
    bool taken = std::find(chain.begin(), chain.end(), decoy) != chain.end();
    for (const Entry& entry : entries) taken = taken || entry.key == decoy;
    if (taken) continue;
    entries.push_back(build_entry(input, decoy, State::kReadable, entries.size()));
  }
  std::rotate(entries.begin(),
              entries.begin() + input.ConsumeIntegralInRange<size_t>(0, entries.size()),
              entries.end());
  // Bytes of any kind under a key off the chain: the decoder must survive them; never served.
  std::vector<std::vector<unsigned char>> garbage;
  std::vector<std::string> garbage_keys;
  if (input.ConsumeBool()) {
    std::string bytes = input.ConsumeRandomLengthString(512);
    if (!bytes.empty()) bytes[0] = static_cast<char>((bytes[0] & 0x80) | 0x21);
    garbage.emplace_back(bytes.begin(), bytes.end());
    garbage_keys.push_back(key + "~");
    (void)brotli_decompress(garbage.back());
  }
  const AssetTable table = table_of(entries, garbage, garbage_keys);
  check_streams(entries, table);

  const Response response = answer(table, *request, origin);
  check_response(response, origin);
  const std::string* type = header(response, "content-type");
  const Entry* served = nullptr;
  for (const std::string& form : chain) {
    for (const Entry& entry : entries) {
      if (served == nullptr && entry.key == form && entry.state == State::kReadable) {
        served = &entry;
      }
    }
  }
  if (served == nullptr) {
    PROPERTY(response.status == 500 && *type == "text/plain");
    PROPERTY(response.body == "asset not found: " + built.name);
    return;
  }
  PROPERTY(response.status == 200);
  // Entries under .html keys are served as UTF-8; every other entry byte for byte.
  if (served->key.ends_with(".html")) {
    PROPERTY(valid_utf8(response.body) && response.body == utf8_lossy(served->content.bytes));
  } else {
    PROPERTY(response.body == served->content.bytes);
  }
  // The requested name decides over the key that hit: SVG by name, else what the bytes announce,
  // else the name's extension.
  const std::string_view expected_type =
      svg ? kSvg : served->content.announced.value_or(built.extension.media_type);
  PROPERTY(*type == expected_type);
}

// Any request: of the program's table it gets the page; of a fuzzed table a readable entry's
// bytes or the not-found answer, the same with a trailing slash and for any window origin.
void check_any(FuzzedDataProvider& input, const std::string& origin) {
  std::string uri;
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      uri = kInternalOrigin;
      break;
    case 1:
      uri = std::string(kInternalOrigin) + "/";
      break;
    default:
      break;
  }
  uri += input.ConsumeRandomLengthString(512);
  const auto request =
      make_request(uri, input.ConsumeBool() ? "GET" : input.ConsumeRandomLengthString(8));
  if (!request) {
    PROPERTY(request.error().message == "Internal server error: could not create request.");
  }

  // The path: never a query or a fragment, and the same whatever follows them.
  const std::string path = extract_path(uri);
  PROPERTY(path.find_first_of("?#") == std::string::npos);
  const std::string tail = input.ConsumeRandomLengthString(16);
  PROPERTY(extract_path(uri + "?" + tail) == path);
  PROPERTY(extract_path(uri + "#" + tail) == path);
  check_text_helpers(input, path);

  static const AssetTable embedded = AssetTable::embedded();
  const Response page =
      request ? answer(embedded, *request, origin) : build_response(embedded, path, origin);
  check_response(page, origin);
  PROPERTY(page.status == 200 && page.body == embedded_page());
  const std::string* page_type = header(page, "content-type");
  PROPERTY(*page_type == kHtml || *page_type == kSvg);

  constexpr std::array<std::string_view, 4> kKeys = {"/index.html", "/", "", ".html"};
  std::vector<Entry> entries;
  for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
    std::string entry_key = std::string(kKeys[input.ConsumeIntegralInRange<size_t>(0, 3)]);
    if (entry_key != "/index.html") entry_key += input.ConsumeRandomLengthString(16);
    if (!entry_key.starts_with('/')) entry_key = "/" + entry_key;
    bool taken = false;
    for (const Entry& entry : entries) taken = taken || entry.key == entry_key;
    if (taken) continue;
    const State state = input.ConsumeBool() ? State::kReadable : State::kDamaged;
    entries.push_back(build_entry(input, entry_key, state, entries.size()));
  }
  const AssetTable table = table_of(entries, {}, {});
  check_streams(entries, table);

  const Response response = build_response(table, path, origin);
  check_response(response, origin);
  if (response.status == 200) {
    bool from_table = false;
    for (const Entry& entry : entries) {
      if (entry.state != State::kReadable) continue;
      from_table =
          from_table || response.body == entry.content.bytes ||
          (entry.key.ends_with(".html") && response.body == utf8_lossy(entry.content.bytes));
    }
    PROPERTY(from_table);
  } else {
    PROPERTY(*header(response, "content-type") == "text/plain");
    PROPERTY(response.body.starts_with("asset not found: ") && valid_utf8(response.body));
  }
  if (!path.ends_with('/')) PROPERTY(same(build_response(table, path + "/", origin), response));
  Response elsewhere = build_response(table, path, "null");
  PROPERTY(elsewhere.status == response.status && elsewhere.body == response.body &&
           *header(elsewhere, "content-type") == *header(response, "content-type"));
}

}  // namespace
}  // namespace velmora::origin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::origin;
  FuzzedDataProvider input(data, size);
  const std::string origin = checked_window_origin(input);
  if (input.ConsumeBool()) {
    check_built(input, origin);
  } else {
    check_any(input, origin);
  }
  return 0;
}
