#include "shell/site_databases.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "shell/storage.h"

namespace velmora::shell {

namespace {

constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr size_t kHeaderBytes = 100;
constexpr uint32_t kLeastUsablePage = 480;
// Leaf and interior table b-tree pages; the first page is always the schema's table.
constexpr unsigned char kLeafTablePage = 0x0d;
constexpr unsigned char kInteriorTablePage = 0x05;

// The files SQLite keeps beside a database, moved with it.
constexpr std::array<std::string_view, 3> kCompanions = {"-wal", "-shm", "-journal"};

// Nothing the engine keeps lies deeper than storage/<top origin>/<origin>/IndexedDB/<hash>/.
constexpr int kDeepest = 6;
// Names taken by earlier damaged copies are skipped; this many lost races mean something else
// is creating files in the data directory.
constexpr int kCopyAttempts = 100;

uint32_t big_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool is_version(unsigned char version) { return version == 1 || version == 2; }

void walk(const std::string& directory, int depth, std::vector<std::string>& found) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;  // gone or unreadable: the engine will meet the same
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    std::string path = join_path(directory, name);
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (lstat(path.c_str(), &info) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_REG && is_site_database_name(name)) {
      found.push_back(std::move(path));
    } else if (type == DT_DIR && depth < kDeepest && name != "WebKitCache" &&
               name != "CacheStorage" && name != "Scripts") {
      walk(path, depth + 1, found);
    }
  }
  closedir(dir);
}

bool taken(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool non_empty(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && info.st_size > 0;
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

// Whether the file at `path` is a damaged database; nothing when it cannot be read (it is left to
// the engine, which meets the same).
std::optional<bool> read_and_check(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::array<char, kDatabaseHeadBytes> head{};
  ssize_t got = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    do {
      got = pread(fd, head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
  }
  close(fd);
  if (got < 0) return std::nullopt;
  bool log = non_empty(path + "-wal") || non_empty(path + "-journal");
  return damaged_database(std::string_view(head.data(), size_t(got)), uint64_t(info.st_size), log);
}

// Moves the database and its companions to `copy` (plus the same suffixes). Returns 0 or the
// errno of the move that failed, after moving back what had been moved.
int move_aside(const std::string& path, const std::string& copy) {
  std::vector<std::string_view> moved;
  // The companions first: a log left beside a fresh database would be taken for its own.
  for (std::string_view suffix : kCompanions) {
    std::string from = path + std::string(suffix);
    if (!taken(from)) continue;
    if (int error = rename_no_replace(from, copy + std::string(suffix)); error != 0) {
      for (std::string_view back : moved) {
        rename_no_replace(copy + std::string(back), path + std::string(back));
      }
      return error;
    }
    moved.push_back(suffix);
  }
  if (int error = rename_no_replace(path, copy); error != 0) {
    for (std::string_view back : moved) {
      rename_no_replace(copy + std::string(back), path + std::string(back));
    }
    return error;
  }
  return 0;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool damaged_database(std::string_view head, uint64_t size, bool log_beside) {
  if (size == 0) return false;
  if (head.size() < kHeaderBytes || !head.starts_with(kMagic)) return true;
  uint32_t stored_page_size = big_endian(head, 16, 2);
  uint32_t page_size = stored_page_size == 1 ? 65536 : stored_page_size;
  bool power_of_two = (page_size & (page_size - 1)) == 0;
  if (page_size < 512 || page_size > 65536 || !power_of_two) return true;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(head[at]); };
  if (!is_version(byte(18)) || !is_version(byte(19))) return true;
  if (page_size - byte(20) < kLeastUsablePage) return true;
  if (byte(21) != 64 || byte(22) != 32 || byte(23) != 32) return true;
  if (log_beside) return false;
  if (size < page_size || head.size() <= kHeaderBytes) return true;
  if (byte(100) != kLeafTablePage && byte(100) != kInteriorTablePage) return true;
  // The page count is the header's own only when written with the change counter it was valid for.
  uint32_t pages = big_endian(head, 28, 4);
  bool count_valid = pages != 0 && head.substr(24, 4) == head.substr(92, 4);
  return count_valid && size < uint64_t(pages) * page_size;
}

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
  walk(directory, 0, found);
  std::sort(found.begin(), found.end());
  return found;
}

std::string damaged_database_name(std::string_view path, std::time_t now,
                                  const std::function<bool(const std::string&)>& exists) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);
  std::string base = std::string(path) + ".damaged-" + stamp.data();
  auto free = [&](const std::string& name) {
    if (exists(name)) return false;
    return std::none_of(kCompanions.begin(), kCompanions.end(), [&](std::string_view suffix) {
      return exists(name + std::string(suffix));
    });
  };
  std::string name = base;
  for (unsigned n = 1; !free(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

std::vector<std::string> prepare_site_databases(const std::string& directory) {
  std::vector<std::string> kept;
  std::set<std::string> refused;  // directories, each said once
  std::vector<std::string> lines;
  for (const std::string& path : find_site_databases(directory)) {
    if (read_and_check(path) != true) continue;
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
      lines.push_back("velmora: web data cannot be saved in " + parent + ": " +
                      unsaveable_reason(SaveFacts{.write_error = error}).value_or(""));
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
