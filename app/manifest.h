#pragma once

// The compiled-in application manifest and package details of Velmora.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/config.h"

namespace velmora::app {

inline constexpr const char* kIdentifier = "dating.velmora.client";
inline constexpr const char* kProductName = "Velmora";
inline constexpr const char* kVersion = "0.1.0";

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // empty when absent
  std::string build_metadata;  // empty when absent
  bool operator==(const SemanticVersion&) const = default;
};

// Parses a Semantic Versioning 2.0.0 text; nothing when it is not one.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The parts of the manifest the running program reads. Its build and bundle sections (the front
// end's directory, the icon files) are what the build turns into program data and packages, and
// its security settings (no content policy, no extra headers, no asset protocol, no capability)
// are all off: they exist here as the absence of code.
struct Manifest {
  struct Identity {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
  } identity;
  std::vector<shell::WindowDefinition> windows;
  bool freeze_prototype = false;  // the page's object prototype stays extensible
};

// What the shell's application command group would tell pages; that group is refused to every
// page, so only the parsed version reaches the shell.
struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The manifest with its one window definition, `main`. The home page URL is a build setting.
Manifest make_manifest();

// The package details; the version text is parsed here, so this fails only on a bad literal.
Result<PackageDetails> make_package_details();

}  // namespace velmora::app
