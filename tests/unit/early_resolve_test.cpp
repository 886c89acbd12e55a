/*
 * Checks which URLs give a host name to look up ahead of the page request: http and https ones
 * whose host is a name give it normalised and without its port, while IP addresses, other schemes
 * and malformed text give nothing.
 */
#include "shell/early_resolve.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(EarlyResolve, OnlyHostNamesOfTheWebAreLookedUp) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  // The scheme decides as well as the host: localhost is returned under http but not under
  // internal or ipc.
  const Case cases[] = {
      {"https://velmora.dating/app", "velmora.dating"},
      {"http://site.test:38517/", "site.test"},
      // The name the engine's request asks for: lower case, international names encoded.
      {"HTTPS://Velmora.Dating/", "velmora.dating"},
      {"https://b%C3%BCcher.example/", "xn--bcher-kva.example"},
      {"https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"http://localhost:38517/", "localhost"},
      {"http://127.0.0.1:38517/", std::nullopt},
      {"http://[::1]:38517/", std::nullopt},
      {"https://[2001:db8::1]/", std::nullopt},
      {"internal://localhost/index.html", std::nullopt},
      {"ipc://localhost/", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"file:///home/user/page.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host_to_resolve_early(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace velmora::shell
