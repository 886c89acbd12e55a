#pragma once

// Where the web engine keeps its data: the web data directory, named after the application
// identifier under the user's XDG data directory.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/result.h"

namespace velmora::shell {

// The parts of the process environment the rule reads; injectable so the rule is testable.
struct StorageEnvironment {
  Environment variables;
  std::function<std::optional<std::string>()> user_database_home;

  static StorageEnvironment process();
};

// `base` and `component` with one '/' between them.
std::string join_path(std::string_view base, std::string_view component);

// Where a damaged file is kept beside itself: `path` + ".damaged-" + the UTC time of `now`
// (20261217T062159Z), with "-1", "-2", … appended while `taken` says the name is taken.
std::string damaged_name(std::string_view path, std::time_t now,
                         const std::function<bool(const std::string&)>& taken);
// How often a damaged file's keeping is tried again when the free name was taken meanwhile; this
// many lost races mean something else is creating files in the data directory.
inline constexpr int kCopyAttempts = 100;

// $XDG_DATA_HOME when absolute, else the home directory joined with ".local/share".
std::optional<std::string> local_data_directory(const StorageEnvironment& env);

// The local data directory joined with the identifier; nothing when there is no local data
// directory.
std::optional<std::string> web_data_directory(const StorageEnvironment& env,
                                              std::string_view identifier);

// Creates a directory and its missing parents. Directories it creates get mode 0700 because the web
// data directory holds sign-in cookies; existing ones are left as they are.
Status ensure_directory(const std::string& path);

// Creates an empty file with mode 0600 unless it exists; an existing file is left as it is.
Status ensure_private_file(const std::string& path);

inline constexpr const char* kCookieFile = "cookies";

// Less free space than this and the engine's writes (and its databases) start to fail.
inline constexpr uint64_t kLeastFreeBytes = 10ull << 20;

// What the file system says of a directory the engine is to write in.
struct SaveFacts {
  int write_error = 0;  // errno of a write-access check; 0 when writable
  uint64_t free_bytes = 0;
};
SaveFacts read_save_facts(const std::string& directory);

// Why web data cannot be kept, or nothing when it can.
std::optional<std::string> unsaveable_reason(const SaveFacts& facts);

// The line said on standard error (without its newline) for a directory where web data cannot be
// kept, for `reason`.
std::string unsaveable_line(std::string_view directory, std::string_view reason);

}  // namespace velmora::shell
