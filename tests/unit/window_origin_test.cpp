#include "origin/window_origin.h"

#include <gtest/gtest.h>

namespace velmora::origin {
namespace {

TEST(WindowOrigin, FromCreationUrl) {
  struct Case {
    std::string_view url;
    std::string_view origin;
  };
  const Case cases[] = {
      {"https://velmora.dating/", "https://velmora.dating"},
      {"http://127.0.0.1:38517/", "http://127.0.0.1:38517"},
      {"https://example.com:443/a?b#c", "https://example.com"},
      {"http://example.com:80", "http://example.com"},
      {"http://example.com:443/", "http://example.com:443"},
      {"https://example.com:80/", "https://example.com:80"},
      {"http://example.com:/", "http://example.com"},
      {"ws://example.com:80/", "ws://example.com"},
      {"wss://example.com:443/", "wss://example.com"},
      {"ftp://example.com:21/", "ftp://example.com"},
      {"custom://example.com:80/", "custom://example.com:80"},
      {"internal://localhost", "internal://localhost"},
      {"HTTPS://Example.COM/", "https://example.com"},
      {"https://user:secret@example.com/", "https://example.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://b\xc3\xbc"
       "cher.example/",
       "https://xn--bcher-kva.example"},
      {"data:text/html,<p>hi</p>", "null"},
      {"file:///tmp/page.html", "null"},
      {"about:blank", "null"},
      {"mailto:someone@example.com", "null"},
      {"not a url", "null"},
      {"", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace velmora::origin
