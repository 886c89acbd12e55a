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

#include "shell/data/storage.h"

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

uint32_t big_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool is_version(unsigned char version) { return version == 1 || version == 2; }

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
  std::string content;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return content;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= kLongestLog) {
    content.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < content.size()) {
      ssize_t got = pread(fd, content.data() + done, content.size() - done, off_t(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += size_t(got);
    }
    content.resize(done);
  }
  close(fd);
  return content;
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

// SQLite's page sizes: a power of two from 512 to 65536 bytes.
bool valid_page_size(uint32_t size) {
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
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
  if (!valid_page_size(page_size)) return true;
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

bool log_holds_first_page(std::string_view log) {
  constexpr size_t kLogHeader = 32, kFrameHeader = 24;
  constexpr uint32_t kLogMagic = 0x377f0682;  // the low bit: big-endian checksums
  constexpr uint32_t kLogVersion = 3007000;
  if (log.size() < kLogHeader) return false;
  uint32_t magic = big_endian(log, 0, 4);
  uint32_t page_size = big_endian(log, 8, 4);
  if ((magic & ~1u) != kLogMagic || big_endian(log, 4, 4) != kLogVersion ||
      !valid_page_size(page_size)) {
    return false;
  }
  bool big = (magic & 1) != 0;
  auto word = [&](size_t at) {
    uint32_t value = big_endian(log, at, 4);
    return big ? value : __builtin_bswap32(value);
  };
  // SQLite's running checksum over pairs of 32-bit words.
  uint32_t s1 = 0, s2 = 0;
  auto sum = [&](size_t from, size_t bytes) {
    for (size_t at = from; at < from + bytes; at += 8) {
      s1 += word(at) + s2;
      s2 += word(at + 4) + s1;
    }
  };
  sum(0, 24);
  if (s1 != big_endian(log, 24, 4) || s2 != big_endian(log, 28, 4)) return false;
  bool first_page = false;  // in a frame not yet committed
  for (size_t frame = kLogHeader; frame + kFrameHeader + page_size <= log.size();
       frame += kFrameHeader + page_size) {
    uint32_t page = big_endian(log, frame, 4);
    if (page == 0 || log.substr(frame + 8, 8) != log.substr(16, 8)) break;
    sum(frame, 8);
    sum(frame + kFrameHeader, page_size);
    if (s1 != big_endian(log, frame + 16, 4) || s2 != big_endian(log, frame + 20, 4)) break;
    first_page = first_page || page == 1;
    if (first_page && big_endian(log, frame + 4, 4) != 0) return true;  // a commit
  }
  return false;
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
