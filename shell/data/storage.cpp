/*
 * Decides where the web engine's data lives and prepares that place on disk. The path is built
 * from a StorageEnvironment, whose lookups are passed in, so the directory functions only join
 * strings. Creating directories and files reports failures as an Error carrying the path and errno
 * text. The check for saving is split in two: read_save_facts asks the file system, and
 * unsaveable_reason judges the result without touching it.
 */
#include "shell/data/storage.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace velmora::shell {

namespace {

std::string errno_text(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error) + " (os error " +
         std::to_string(error) + ")";
}

}  // namespace

std::string join_path(std::string_view base, std::string_view component) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += component;
  return out;
}

std::string damaged_name(std::string_view path, std::time_t now,
                         const std::function<bool(const std::string&)>& taken) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);
  std::string base = std::string(path) + ".damaged-" + stamp.data();
  std::string name = base;
  for (unsigned n = 1; taken(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

StorageEnvironment StorageEnvironment::process() {
  return {
      Environment::process(),
      []() -> std::optional<std::string> {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system names no limit, hence the fixed size instead.
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
            found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
          return std::nullopt;
        }
        // Copied out because pw_dir points into the buffer, which dies with this call.
        return std::string(found->pw_dir);
      },
  };
}

std::optional<std::string> local_data_directory(const StorageEnvironment& env) {
  // An empty or relative value counts as unset and falls through to the home directory.
  if (auto xdg = env.variables.get("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return xdg;
  }
  std::optional<std::string> home = env.variables.get("HOME");
  if (!home || home->empty()) home = env.user_database_home();
  if (!home || home->empty()) return std::nullopt;
  return join_path(*home, ".local/share");
}

std::optional<std::string> web_data_directory(const StorageEnvironment& env,
                                              std::string_view identifier) {
  auto base = local_data_directory(env);
  if (!base) return std::nullopt;
  return join_path(*base, identifier);
}

Status ensure_directory(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Done{};
    return Error{errno_text("cannot create directory", path, EEXIST)};
  }
  if (errno != ENOENT) return Error{errno_text("cannot create directory", path, errno)};
  // Parents come first, by recursion: for a missing "/a/b" it handles "/a", whose only slash is at
  // 0, so the root is never asked for.
  if (auto slash = path.find_last_of('/'); slash != std::string::npos && slash > 0) {
    if (auto parent = ensure_directory(path.substr(0, slash)); !parent) return parent;
  }
  // EEXIST is success: the directory may have appeared since the stat, or "a/b/" was just made as
  // its own parent "a/b".
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{errno_text("cannot create directory", path, errno)};
  }
  return Done{};
}

SaveFacts read_save_facts(const std::string& directory) {
  SaveFacts facts;
  // errno is saved at once, before statvfs can overwrite it.
  if (access(directory.c_str(), W_OK) != 0) facts.write_error = errno;
  struct statvfs fs {};
  if (statvfs(directory.c_str(), &fs) == 0) {
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; widening first
    // keeps the product from overflowing a narrower type.
    facts.free_bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
  } else {
    facts.free_bytes = UINT64_MAX;  // unknown: nothing to say about it
  }
  return facts;
}

std::optional<std::string> unsaveable_reason(const SaveFacts& facts) {
  if (facts.write_error != 0) {
    return std::string("the directory is not writable (") + std::strerror(facts.write_error) + ")";
  }
  if (facts.free_bytes < kLeastFreeBytes) {
    // The shift rounds down, so one byte under the 10 MiB limit reads "only 9 MiB".
    return "only " + std::to_string(facts.free_bytes >> 20) + " MiB free on its file system";
  }
  return std::nullopt;
}

Status ensure_private_file(const std::string& path) {
  // O_EXCL makes check and creation one step, so an existing file is neither opened nor truncated,
  // and a new one has its private mode from the start.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    close(fd);
    return Done{};
  }
  if (errno == EEXIST) return Done{};
  return Error{errno_text("cannot create file", path, errno)};
}

std::string unsaveable_line(std::string_view directory, std::string_view reason) {
  return "velmora: web data cannot be saved in " + std::string(directory) + ": " +
         std::string(reason);
}

}  // namespace velmora::shell
