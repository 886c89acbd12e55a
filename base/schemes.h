#pragma once

// The names the internal origin and the page bridge share: the bridge's access gate knows the
// internal origin's URL, the shell registers both schemes. Kept here so that neither layer
// includes the other.

#include <string_view>

namespace velmora {

// The compiled-in front end's scheme and origin. An https page would pick the secure form, but
// both forms are this URL.
inline constexpr const char* kInternalScheme = "internal";
inline constexpr std::string_view kInternalOrigin = "internal://localhost";

// The custom scheme invoke messages travel over.
inline constexpr const char* kIpcScheme = "ipc";

}  // namespace velmora
