#include "shell/data/site_databases.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/file.h"
#include "shell/data/storage.h"

namespace velmora::shell {

namespace {

// The files SQLite keeps beside a database, moved with it.
constexpr std::array<std::string_view, 3> kCompanions = {"-wal", "-shm", "-journal"};

// Nothing the engine keeps lies deeper than storage/<top origin>/<origin>/IndexedDB/<hash>/.
constexpr int kDeepest = 6;

// Calls `visit(directory_fd, name, path)` for every site database under `directory`; the files
// are looked up relative to their directory's descriptor, one step each.
void walk(const std::string& directory, int depth,
          const std::function<void(int, const char*, std::string)>& visit) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;  // gone or unreadable: the engine will meet the same
  int fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_REG && is_site_database_name(name)) {
      visit(fd, entry->d_name, join_path(directory, name));
    } else if (type == DT_DIR && depth < kDeepest && name != "WebKitCache" &&
               name != "CacheStorage" && name != "Scripts") {
      walk(join_path(directory, name), depth + 1, visit);
    }
  }
  closedir(dir);
}

bool taken(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// A rename that never replaces a file; where the file system cannot promise that, a new link
// (which fails on a taken name) and the old name's removal.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  if (unlink(from.c_str()) != 0) {
    int error = errno;
    unlink(to.c_str());
    return error;
  }
  return 0;
}

// The log's bytes, at most kLongestLog of them: SQLite checkpoints its log long before that, so a
// longer one is no log SQLite left.
std::string read_log(const std::string& path) {
  constexpr size_t kLongestLog = 64 << 20;
  return read_file(path, kLongestLog).value_or("");
}

bool non_empty_at(int directory, const std::string& name) {
  struct stat info {};
  return fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_size > 0;
}

// Whether the file `name` in `directory` is a damaged database; not when it cannot be read (it is
// left to the engine, which meets the same).
bool read_and_check(int directory, const char* name, const std::string& path) {
  int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::array<char, kDatabaseHeadBytes> head{};
  ssize_t got = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    do {
      got = pread(fd, head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
  }
  close(fd);
  if (got < 0) return false;
  std::string_view bytes(head.data(), size_t(got));
  // The files beside it are looked at only for a file that is damaged on its own, and its log
  // read only for a damaged header, in case SQLite reads the first page from there.
  if (!damaged_database(bytes, uint64_t(info.st_size), false)) return false;
  bool wal = non_empty_at(directory, std::string(name) + "-wal");
  bool log = wal || non_empty_at(directory, std::string(name) + "-journal");
  if (!damaged_database(bytes, uint64_t(info.st_size), log)) return false;
  return !wal || !log_holds_first_page(read_log(path + "-wal"));
}

// Moves the database and its companions to `copy` (plus the same suffixes). Returns 0 or the
// errno of the move that failed, after moving back what had been moved.
int move_aside(const std::string& path, const std::string& copy) {
  std::vector<std::string_view> moved;
  auto move = [&](std::string_view suffix) {
    int error = rename_no_replace(path + std::string(suffix), copy + std::string(suffix));
    if (error == 0) {
      moved.push_back(suffix);
    } else {
      for (std::string_view back : moved) {
        rename_no_replace(copy + std::string(back), path + std::string(back));
      }
    }
    return error;
  };
  // The companions first: a log left beside a fresh database would be taken for its own.
  for (std::string_view suffix : kCompanions) {
    if (!taken(path + std::string(suffix))) continue;
    if (int error = move(suffix); error != 0) return error;
  }
  return move("");
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool is_site_database_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {"localstorage.sqlite3",
                                                             "IndexedDB.sqlite3",
                                                             "hsts-storage.sqlite",
                                                             "observations.db",
                                                             "pcm.db",
                                                             "ResourceMonitorPersistence.db"};
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) return true;
  constexpr std::string_view kLocalStorage = ".localstorage";
  if (name.size() > kLocalStorage.size() && name.ends_with(kLocalStorage)) return true;
  constexpr std::string_view kRegistrations = "ServiceWorkerRegistrations-";
  constexpr std::string_view kSqlite3 = ".sqlite3";
  if (!name.starts_with(kRegistrations) || !name.ends_with(kSqlite3)) return false;
  std::string_view version = name.substr(kRegistrations.size());
  if (version.size() <= kSqlite3.size()) return false;
  version.remove_suffix(kSqlite3.size());
  return std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> find_site_databases(const std::string& directory) {
  std::vector<std::string> found;
  walk(directory, 0, [&](int, const char*, std::string path) { found.push_back(std::move(path)); });
  std::sort(found.begin(), found.end());
  return found;
}

std::string damaged_database_name(std::string_view path, std::time_t now,
                                  const std::function<bool(const std::string&)>& exists) {
  // A copy's companions move with it, so a name is free only when theirs are too.
  return damaged_name(path, now, [&](const std::string& name) {
    return exists(name) ||
           std::any_of(kCompanions.begin(), kCompanions.end(),
                       [&](std::string_view suffix) { return exists(name + std::string(suffix)); });
  });
}

std::vector<std::string> prepare_site_databases(const std::string& directory) {
  std::vector<std::string> kept;
  std::set<std::string> refused;  // directories, each said once
  std::vector<std::string> lines;
  std::vector<std::string> damaged;
  walk(directory, 0, [&](int parent, const char* name, std::string path) {
    if (read_and_check(parent, name, path)) damaged.push_back(std::move(path));
  });
  // Moved once the walk is over, so that no directory changes while it is read.
  std::sort(damaged.begin(), damaged.end());
  for (const std::string& path : damaged) {
    int error = EEXIST;
    std::string copy;
    for (int attempt = 0; attempt < kCopyAttempts && error == EEXIST; ++attempt) {
      copy = damaged_database_name(path, std::time(nullptr), taken);
      error = move_aside(path, copy);
    }
    if (error == 0) {
      kept.push_back(copy);
      continue;
    }
    std::string parent = parent_of(path);
    if (refused.insert(parent).second) {
      lines.push_back(
          unsaveable_line(parent, unsaveable_reason(SaveFacts{.write_error = error}).value_or("")));
    }
  }
  if (!kept.empty()) {
    std::string names;
    for (const std::string& copy : kept) names += (names.empty() ? "" : ", ") + copy;
    lines.insert(lines.begin(), kept.size() == 1
                                    ? "velmora: the damaged site database was kept as " + names +
                                          "; its store starts afresh"
                                    : "velmora: the damaged site databases were kept as " + names +
                                          "; their stores start afresh");
  }
  return lines;
}

}  // namespace velmora::shell
