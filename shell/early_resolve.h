#pragma once

// The home page's host is resolved while the engine starts, so the first request finds the answer
// ready instead of waiting one round trip for it.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// The host name of an http or https URL that has to be looked up; nothing for other schemes (the
// internal origin among them), address literals and text that is not a URL.
std::optional<std::string> host_to_resolve_early(std::string_view url);

}  // namespace velmora::shell
