#pragma once

// The compiled-in application manifest and package details of Velmora.

#include "base/result.h"
#include "shell/config.h"

namespace velmora::app {

inline constexpr const char* kIdentifier = "dating.velmora.client";
inline constexpr const char* kProductName = "Velmora";
inline constexpr const char* kVersion = "0.1.0";

// The manifest with its one window definition, `main`. The home page URL is a build setting.
shell::Manifest make_manifest();

// The package details; the version text is parsed here, so this fails only on a bad literal.
Result<shell::PackageDetails> make_package_details();

}  // namespace velmora::app
