/*
 * Checks the way from a request URI to a response: the path is cut out of the URI, looked up in an
 * asset table under several keys, given a media type and wrapped with a status and headers. Many
 * tests run a list of inputs and expected results through one of these steps. Tests that need
 * particular assets fill a TableFixture first and take the table from it, while others use the
 * table embedded in the program.
 */
#include "origin/resolve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "origin_fixture.h"

namespace velmora::origin {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::TableFixture;

// The embedded page has to match this text byte for byte, because the Answer test compares whole
// bodies. It also serves as a sample that sniffing recognises as HTML.
constexpr std::string_view kPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
    "<p>Velmora requires an internet connection.</p>";
// This differs from the scheme and host of the requested URIs, so the value seen in a response
// header must come from the argument.
constexpr std::string_view kOrigin = "http://127.0.0.1:38517";
// U+FFFD in UTF-8, the character that takes the place of bytes that are not valid UTF-8.
constexpr std::string_view kReplacement = "\xef\xbf\xbd";

TEST(ExtractPath, CutsQueryAndFragmentAndKeepsOnlyThisOrigin) {
  struct Case {
    std::string_view uri;
    std::string_view path;
  };
  // Escapes are left alone here, since decoding belongs to the lookup: "/%2F/b" comes back
  // unchanged. A "/" inside the query does not start a path, and a foreign scheme or host gives an
  // empty path, not an error.
  const Case cases[] = {
      {"internal://localhost/", "/"},
      {"internal://localhost", ""},
      {"internal://localhost/index.html?x=1#y", "/index.html"},
      {"internal://localhost/a#b?c", "/a"},
      {"internal://localhost/a?b#c", "/a"},
      {"internal://localhost?x=/a", ""},
      {"internal://localhost/%2F/b", "/%2F/b"},
      {"internal://elsewhere/index.html", ""},
      {"http://localhost/index.html", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_path(c.uri), c.path) << c.uri;
}

// The program's own table: every well-formed request ends at the page.
TEST(Answer, EveryPathOfTheEmbeddedTableServesThePage) {
  struct Case {
    std::string_view uri;
    std::string_view media_type;
  };
  // The body is the same page in each case, so only the media type tells the requests apart. For
  // the other host the path is empty, the ".svg" name is lost with it, and the type is sniffed as
  // HTML.
  const Case cases[] = {
      {"internal://localhost/", "text/html"},
      {"internal://localhost", "text/html"},
      {"internal://localhost/index.html", "text/html"},
      {"internal://localhost/index.html?x=1", "text/html"},
      {"internal://localhost/index.html#top", "text/html"},
      {"internal://localhost/index.html?x#y", "text/html"},
      {"internal://localhost/index", "text/html"},
      {"internal://localhost/nothing", "text/html"},
      {"internal://localhost/style.css", "text/html"},  // sniffed, not taken from the name
      {"internal://localhost/a.svg", "image/svg+xml"},  // no sniffing for such names
      {"internal://localhost/%FF.svg", "image/svg+xml"},
      {"internal://localhost/%2F", "text/html"},
      {"internal://localhost/%2Findex.html", "text/html"},
      {"internal://elsewhere/a.svg", "text/html"},  // another host means no path at all
  };
  AssetTable table = AssetTable::embedded();
  for (const Case& c : cases) {
    Response response = answer(table, Request{std::string(c.uri), "GET"}, kOrigin);
    EXPECT_EQ(response.status, 200) << c.uri;
    // ElementsAre fixes the number and the order of the headers: on success the origin header
    // comes first, on failure the content type does.
    EXPECT_THAT(response.headers, ElementsAre(Pair("Access-Control-Allow-Origin", kOrigin),
                                              Pair("content-type", c.media_type)))
        << c.uri;
    EXPECT_EQ(response.body, kPage) << c.uri;
  }
}

// A table whose entries tell apart which step of the key chain found them.
TableFixture chain_fixture() {
  TableFixture fixture;
  // "/docs" has two candidates, "/guide" has only a directory page, and "/a/b" is stored without a
  // suffix. Each body is different, so the body alone reveals which entry was used.
  fixture.add("/index.html", "root page")
      .add("/docs.html", "docs html")
      .add("/docs/index.html", "docs index")
      .add("/guide/index.html", "guide index")
      .add("/a/b", "a b");
  return fixture;
}

TEST(ResolveAsset, FollowsTheKeyChain) {
  struct Case {
    std::string_view path;
    std::string_view body;
  };
  // For example, "/guide/" loses its last "/", finds neither "/guide" nor "/guide.html", and ends
  // at "/guide/index.html". "/missing" finds nothing under its own name and falls back to
  // "/index.html".
  const Case cases[] = {
      {"/docs", "docs html"},   // name plus ".html" comes before the directory page
      {"/docs/", "docs html"},  // one trailing "/" goes
      {"/docs.html", "docs html"},
      {"/docs/index.html", "docs index"},
      {"/guide", "guide index"},
      {"/guide/", "guide index"},
      {"/a/b", "a b"},
      {"/a%2Fb", "a b"},  // decoded before the lookup
      {"/a%2fb/", "a b"},
      {"//a/b", "a b"},         // only one leading "/" goes, and the key keeps the other
      {"/a/b//", "root page"},  // only one trailing "/" goes
      {"/missing", "root page"},
      {"/%zz", "root page"},
      {"", "root page"},
      {"/", "root page"},
      {"/index.html", "root page"},
  };
  TableFixture fixture = chain_fixture();
  AssetTable table = fixture.table();
  for (const Case& c : cases) {
    Result<Asset> asset = resolve_asset(table, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->bytes, c.body) << c.path;
  }
}

TEST(ResolveAsset, ReportsTheNameWhenNothingIsFound) {
  struct Case {
    std::string_view path;
    std::string message;
  };
  // The message shows the name after decoding and trimming: "/a%2Fb%zz/" loses its outer slashes,
  // %2F becomes "/" and the malformed %zz stays, giving "a/b%zz". An empty name is reported as
  // index.html.
  const Case cases[] = {
      {"/missing", "asset not found: missing"},
      {"", "asset not found: index.html"},
      {"/", "asset not found: index.html"},
      {"/a%2Fb%zz/", "asset not found: a/b%zz"},
      {"/caf%C3%A9", "asset not found: caf\xc3\xa9"},
      {"/x%FFy", "asset not found: x" + std::string(kReplacement) + "y"},
  };
  TableFixture fixture;
  // The table has no "/index.html", so the last fallback fails too. With a root page, these paths
  // would succeed.
  fixture.add("/other.html", "other");
  AssetTable table = fixture.table();
  for (const Case& c : cases) {
    Result<Asset> asset = resolve_asset(table, c.path);
    ASSERT_FALSE(asset) << c.path;
    EXPECT_EQ(asset.error().message, c.message) << c.path;
  }
}

TEST(ResolveAsset, CorruptEntriesAreSkipped) {
  TableFixture fixture;
  // Both raw entries are present under their keys but cannot be unpacked, so the lookup has to
  // treat them like absent ones and move on.
  fixture.add_raw("/docs", {0xde, 0xad, 0xbe, 0xef})
      .add("/docs.html", "docs html")
      .add_raw("/index.html", {'n', 'o', 't', ' ', 'b', 'r'});
  AssetTable table = fixture.table();

  Result<Asset> docs = resolve_asset(table, "/docs");
  ASSERT_TRUE(docs);
  // The exact key "/docs" holds the corrupt bytes, so the answer comes from "/docs.html", the next
  // key in the chain.
  EXPECT_EQ(docs->bytes, "docs html");

  Result<Asset> other = resolve_asset(table, "/other");
  ASSERT_FALSE(other);
  // The corrupt root page was the last resort here. The error names the requested asset and says
  // nothing about the damaged entry.
  EXPECT_EQ(other.error().message, "asset not found: other");
}

TEST(ResolveAsset, RepairsOnlyHtmlEntries) {
  // The byte FF cannot occur in UTF-8, so a repair changes the text visibly: one byte becomes the
  // three bytes of the replacement character.
  const std::string broken = "<p>a\xff</p>";
  const std::string repaired = "<p>a" + std::string(kReplacement) + "</p>";
  TableFixture fixture;
  fixture.add("/page.html", broken).add("/data.bin", broken);
  AssetTable table = fixture.table();

  struct Case {
    std::string_view path;
    std::string body;
    std::string_view media_type;
  };
  // "/page" is repaired because it hits "/page.html". "/data.bin" keeps its bytes, yet it is typed
  // as HTML because its content is sniffed before the extension is considered.
  const Case cases[] = {
      {"/page.html", repaired, "text/html"},
      {"/page", repaired, "text/html"},  // the key that hit decides, not the name
      {"/data.bin", broken, "text/html"},
  };
  for (const Case& c : cases) {
    Result<Asset> asset = resolve_asset(table, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->bytes, c.body) << c.path;
    EXPECT_EQ(asset->media_type, c.media_type) << c.path;
  }
}

TEST(ResolveAsset, TypesByTheRequestedNameNotTheKeyThatHit) {
  TableFixture fixture;
  // Sniffing recognises nothing in "plain words", which leaves the decision to the name.
  fixture.add("/index.html", "plain words").add("/notes.txt.html", "plain words");
  AssetTable table = fixture.table();
  struct Case {
    std::string_view path;
    std::string_view media_type;
  };
  // "/app.js" is served from "/index.html" and "/notes.txt" from "/notes.txt.html", but both keep
  // the type of the name that was asked for.
  const Case cases[] = {
      {"/app.js", "text/javascript"},
      {"/notes.txt", "text/plain"},
      {"/data.json", "application/json"},
      {"/picture.svg", "image/svg+xml"},
      {"/", "text/html"},
  };
  for (const Case& c : cases) {
    Result<Asset> asset = resolve_asset(table, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->media_type, c.media_type) << c.path;
  }
}

TEST(MediaType, SniffedTypeWinsExceptForSvgNames) {
  // The eight-byte PNG signature followed by filler; sniffing needs no complete image. The string
  // has to outlive the cases, which hold views into it.
  const std::string png = "\x89PNG\r\n\x1a\n....";
  struct Case {
    std::string_view bytes;
    std::string_view name;
    std::string_view media_type;
  };
  // The page named "script.js" stays HTML because a recognised type beats the extension. A name
  // ending in ".svg" skips sniffing, so even PNG bytes are labelled SVG. Unrecognised bytes take
  // the type of the extension, or HTML without one.
  const Case cases[] = {
      {kPage, "index.html", "text/html"},
      {kPage, "picture.svg", "image/svg+xml"},
      {kPage, "script.js", "text/html"},
      {png, "picture.txt", "image/png"},
      {png, "picture.svg", "image/svg+xml"},
      {"<?xml version=\"1.0\"?><svg/>", "picture.svg", "image/svg+xml"},
      {"plain words", "notes.txt", "text/plain"},
      {"plain words", "notes", "text/html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_type(c.bytes, c.name), c.media_type) << c.name;
  }
}

TEST(MediaType, ExtensionTable) {
  struct Case {
    std::string_view name;
    std::string_view media_type;
  };
  // Names that match no entry fall back to HTML. That includes "a.png", whose type is expected to
  // come from sniffing the bytes, and "dir.css/file", where the "." belongs to a directory.
  const Case cases[] = {
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.bin", "application/octet-stream"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.mp4", "video/mp4"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.html", "text/html"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.png", "text/html"},
      {"a.JS", "text/html"},                     // compared case-sensitively
      {"archive.tar.json", "application/json"},  // the last "." counts
      {"dir.css/file", "text/html"},
      {"json", "application/json"},  // no "." at all: the whole name
      {"a.", "text/html"},
      {"", "text/html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_type_for_extension(c.name), c.media_type) << c.name;
  }
}

TEST(BuildResponse, FailureIsPlainText500) {
  TableFixture fixture;
  fixture.add("/other.html", "other");
  AssetTable table = fixture.table();
  // Neither this name nor a root page exists in the table, so the lookup error becomes the
  // response body.
  Response response = build_response(table, "/missing", kOrigin);
  EXPECT_EQ(response.status, 500);
  // The origin header is sent with the failure too, after the content type.
  EXPECT_THAT(response.headers, ElementsAre(Pair("content-type", "text/plain"),
                                            Pair("Access-Control-Allow-Origin", kOrigin)));
  EXPECT_EQ(response.body, "asset not found: missing");
}

TEST(BuildResponse, CarriesTheGivenWindowOrigin) {
  AssetTable table = AssetTable::embedded();
  // Without entries each lookup fails, so every origin is tried on a served page and on an error
  // response.
  TableFixture empty;
  // "null" is how browsers write an opaque origin. It is passed on as given here, although the
  // request parser refuses it as a page URL.
  for (std::string_view origin : {"https://velmora.dating", "null"}) {
    for (const Response& response :
         {build_response(table, "/", origin), build_response(empty.table(), "/", origin)}) {
      // Without this flag a response that lacks the header would pass, as the comparison inside
      // the loop would not run. Searching by name is needed because the header's position differs
      // between success and failure.
      bool has_origin = false;
      for (const auto& [name, value] : response.headers) {
        if (name == "Access-Control-Allow-Origin") {
          has_origin = true;
          EXPECT_EQ(value, origin);
        }
      }
      EXPECT_TRUE(has_origin);
    }
  }
}

TEST(MakeRequest, RefusesWhatIsNoRequest) {
  struct Case {
    std::string_view uri;
    std::string_view method;
    bool ok;
  };
  // Malformed escapes and characters such as "|" and "^" are let through. Refused are a URI that
  // is empty, has no scheme or leaves a bracketed host open, and a method that is empty or
  // contains a space.
  const Case cases[] = {
      {"internal://localhost/", "GET", true},
      {"internal://localhost", "POST", true},
      {"internal://localhost/%zz", "GET", true},
      {"internal://localhost/a|b^[c]", "GET", true},
      {"", "GET", false},
      {"index.html", "GET", false},
      {"internal://[::1/", "GET", false},
      {"internal://localhost/", "", false},
      {"internal://localhost/", "GE T", false},
  };
  for (const Case& c : cases) {
    Result<Request> request = make_request(std::string(c.uri), std::string(c.method));
    EXPECT_EQ(request.ok(), c.ok) << c.uri << " " << c.method;
    // The branch follows the actual result, not the expected one, because EXPECT carries on after
    // a mismatch and the value may be read only on success.
    if (request) {
      // The URI is kept as written, so "/a|b^[c]" comes back without being escaped.
      EXPECT_EQ(request->uri, c.uri);
      EXPECT_EQ(request->method, c.method);
    } else {
      // The text is the same whether the URI or the method was at fault.
      EXPECT_EQ(request.error().message, "Internal server error: could not create request.");
    }
  }
}

}  // namespace
}  // namespace velmora::origin
