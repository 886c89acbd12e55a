#pragma once

// The compiled-in application manifest of Velmora.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/shell_context.h"

#if !defined(VELMORA_VERSION_MAJOR) || !defined(VELMORA_VERSION_MINOR) || \
    !defined(VELMORA_VERSION_PATCH)
#error "the version must be set by the build"
#endif

namespace velmora::app {

inline constexpr const char* kIdentifier = "dating.velmora.client";
inline constexpr const char* kProductName = "Velmora";
// The project's version, from the build: what automation sessions are told.
inline constexpr uint64_t kVersion[3] = {VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR,
                                         VELMORA_VERSION_PATCH};

// The parts of the manifest the running program reads: its identity and its one window. The page's
// object prototype stays extensible.
struct Manifest {
  std::string identifier;
  std::string product_name;
  std::vector<shell::WindowDefinition> windows;
};

// The manifest with its one window definition, `main`. The home page URL is a build setting.
Manifest make_manifest();

}  // namespace velmora::app
