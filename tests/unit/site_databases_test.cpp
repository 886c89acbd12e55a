// The start-up check of the engine's site databases: which files are damaged (checked against
// what SQLite itself makes of them), and a damaged one set aside with its companions, nothing
// else touched.

#include "shell/data/site_databases.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

namespace velmora::shell {
namespace {

// The names in a directory, sorted; none when it cannot be read.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(directory.c_str(), 0, nullptr);
  for (const char* name; dir && (name = g_dir_read_name(dir));) names.push_back(name);
  if (dir) g_dir_close(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string junk(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Runs `sql` on the database at `path`; the error text, or "" when it worked.
std::string run_sql(const std::string& path, const std::string& sql, bool keep_log = false) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else {
    // The engine's processes end without closing their databases, which leaves the log behind.
    if (keep_log) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message ? message : "failed";
    }
    sqlite3_free(message);
  }
  sqlite3_close(db);
  return error;
}

// What the engine does with a store: read every row of its table, then write one.
std::string read_and_write(const std::string& path) {
  return run_sql(path,
                 "CREATE TABLE IF NOT EXISTS t(k, v); SELECT count(*), max(length(v)) FROM t; "
                 "INSERT INTO t VALUES ('written', 'again');");
}

class SiteDatabaseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* made = g_dir_make_tmp("velmora-sitedb-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    directory_ = made;
    g_free(made);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + directory_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // A database SQLite wrote: a table of `rows` rows of 500 bytes, pages of `page_size`.
  std::string made(const std::string& name, int rows, int page_size = 4096,
                   const std::string& mode = "DELETE", bool keep_log = false) {
    std::string path = directory_ + "/" + name;
    std::string sql = "PRAGMA page_size=" + std::to_string(page_size) +
                      "; PRAGMA journal_mode=" + mode + "; CREATE TABLE t(k, v);";
    for (int i = 0; i < rows; ++i) {
      sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", zeroblob(500));";
    }
    EXPECT_EQ(run_sql(path, sql, keep_log), "");
    return path;
  }

  std::string directory_;
};

TEST_F(SiteDatabaseFiles, DamagedExactlyWhereSQLiteCannotUseTheStore) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> make;  // a database under directory_
    bool damaged;
  };
  auto patched = [this](size_t at, const std::string& bytes, int rows = 40,
                        const std::string& mode = "DELETE") {
    return [=, this](const std::string& name) {
      std::string path = made(name, rows, 4096, mode, true);
      std::string content = contents_of(path);
      content.replace(at, bytes.size(), bytes);
      put_file(path, content);
    };
  };
  auto cut = [this](off_t size) {
    return [=, this](const std::string& name) {
      std::string path = made(name, 40);
      EXPECT_EQ(truncate(path.c_str(), size < 0 ? off_t(contents_of(path).size()) / 2 : size), 0);
    };
  };
  const Case cases[] = {
      {"intact, several pages", [&](auto& name) { made(name, 40); }, false},
      {"intact, pages of 64 KiB (stored as 1)", [&](auto& name) { made(name, 300, 65536); }, false},
      {"intact, pages of 512 bytes", [&](auto& name) { made(name, 5, 512); }, false},
      {"an empty database: one page, no table",
       [&](auto& name) {
         EXPECT_EQ(run_sql(directory_ + "/" + name, "PRAGMA user_version=7;"), "");
         EXPECT_EQ(contents_of(directory_ + "/" + name).size(), 4096u);
       },
       false},
      {"zero-length: what SQLite takes for an empty database",
       [&](auto& name) { put_file(directory_ + "/" + name, ""); }, false},
      {"in WAL mode, its newest pages still in the log",
       [&](auto& name) { made(name, 40, 4096, "WAL", true); }, false},
      {"64 KiB of junk over its start, every page still in its log",
       patched(0, junk(65536, 9), 40, "WAL"), false},
      {"truncated to half its pages", cut(-1), true},
      {"truncated inside its header", cut(60), true},
      {"truncated inside its first page", cut(2000), true},
      {"64 KiB of junk over its start", patched(0, junk(65536, 1), 300), true},
      {"64 KiB of junk over its start, its log without the first page",
       [&](auto& name) {
         std::string path = made(name, 300, 4096, "WAL");
         EXPECT_EQ(run_sql(path, "UPDATE t SET v = zeroblob(400) WHERE k = 299;", true), "");
         ASSERT_GT(contents_of(path + "-wal").size(), 0u);
         std::string content = contents_of(path);
         content.replace(0, 65536, junk(65536, 10));
         put_file(path, content);
       },
       true},
      {"64 KiB of junk over its start and over its log",
       [&](auto& name) {
         patched(0, junk(65536, 11), 40, "WAL")(name);
         std::string log = directory_ + "/" + name + "-wal";
         put_file(log, junk(contents_of(log).size(), 12));
       },
       true},
      {"nothing but junk", [&](auto& name) { put_file(directory_ + "/" + name, junk(65536, 2)); },
       true},
      {"the magic, then junk", patched(16, junk(200, 3)), true},
      {"a page size of 1000", patched(16, std::string("\x03\xe8", 2)), true},
      {"a page size of 256", patched(16, std::string("\x01\x00", 2)), true},
      {"an unknown read version", patched(19, "\x03"), true},
      {"payload fractions other than 64/32/32", patched(21, "\x41"), true},
      {"a first page that is no table page", patched(100, "\x0a"), true},
  };
  // Each case is an origin's IndexedDB database of its own, all checked in one start.
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    std::string name = "case-" + std::to_string(paths.size());
    ASSERT_EQ(mkdir((directory_ + "/" + name).c_str(), 0700), 0);
    name += "/IndexedDB.sqlite3";
    c.make(name);
    paths.push_back(directory_ + "/" + name);
  }
  std::vector<std::string> lines = prepare_site_databases(directory_);
  ASSERT_EQ(lines.size(), 1u);
  for (size_t i = 0; i < paths.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    bool kept = access(paths[i].c_str(), F_OK) != 0;
    std::string copy = paths[i] + ".damaged-";
    EXPECT_EQ(kept, c.damaged);
    EXPECT_EQ(lines[0].find(copy) != std::string::npos, c.damaged) << lines[0];
    // What the engine would have met: every file taken for damaged is one SQLite cannot use as a
    // store (its copy is read with its own log), every other one a store it reads and writes.
    std::string used = paths[i];
    if (kept) {
      size_t at = lines[0].find(copy);
      ASSERT_NE(at, std::string::npos);
      used = lines[0].substr(at, lines[0].find_first_of(",;", at) - at);
    }
    std::string error = read_and_write(used);
    if (c.damaged) {
      EXPECT_NE(error, "") << "SQLite used a file taken for damaged";
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(SiteDatabaseHeads, ALogBesideATruncatedFileLeavesItToSQLite) {
  // A header of pages of 4096 bytes vouching for 10 of them, on a file of 3 pages.
  std::string head(kDatabaseHeadBytes, '\0');
  head.replace(0, 16, std::string("SQLite format 3\0", 16));
  head.replace(16, 8, std::string("\x10\x00\x01\x01\x00\x40\x20\x20", 8));
  head.replace(24, 8, std::string("\0\0\0\x05\0\0\0\x0a", 8));
  head.replace(92, 4, std::string("\0\0\0\x05", 4));
  head[100] = '\x0d';
  EXPECT_TRUE(damaged_database(head, 3 * 4096, false));
  EXPECT_FALSE(damaged_database(head, 3 * 4096, true));
  EXPECT_FALSE(damaged_database(head, 10 * 4096, false));
  // A count written by another change than the header's is not the header's to vouch for.
  head.replace(92, 4, std::string("\0\0\0\x04", 4));
  EXPECT_FALSE(damaged_database(head, 3 * 4096, false));
  // The header itself is checked with or without a log.
  head[21] = 0;
  EXPECT_TRUE(damaged_database(head, 10 * 4096, true));
}

TEST(SiteDatabaseNames, OnlyTheEnginesDatabases) {
  const std::pair<const char*, bool> cases[] = {
      {"http_127.0.0.1_38517.localstorage", true},
      {"https_velmora.dating_0.localstorage", true},
      {".localstorage", false},
      {"http_a_0.localstorage-wal", false},
      {"http_a_0.localstorage.damaged-20261217T062159Z", false},
      {"IndexedDB.sqlite3", true},
      {"IndexedDB.sqlite3-shm", false},
      {"localstorage.sqlite3", true},
      {"ServiceWorkerRegistrations-8.sqlite3", true},
      {"ServiceWorkerRegistrations-12.sqlite3", true},
      {"ServiceWorkerRegistrations-.sqlite3", false},
      {"ServiceWorkerRegistrations-8x.sqlite3", false},
      {"hsts-storage.sqlite", true},
      {"observations.db", true},
      {"pcm.db", true},
      {"ResourceMonitorPersistence.db", true},
      {"cookies", false},
      {"salt", false},
      {"owner.lock", false},
      {"other.sqlite3", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_site_database_name(name), expected) << name;
  }
}

TEST(SiteDatabaseNames, ACopyNameIsFreeWithEachOfItsCompanions) {
  const std::time_t now = 1797488519;  // 2026-12-17 06:21:59 UTC
  const std::string base = "/d/localstorage/a.localstorage.damaged-20261217T062159Z";
  struct Case {
    const char* what;
    std::set<std::string> existing;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing taken", {}, base},
      {"the name taken", {base}, base + "-1"},
      {"only its log's name taken", {base + "-wal"}, base + "-1"},
      {"its journal's name taken, then the next name",
       {base + "-journal", base + "-1-shm"},
       base + "-2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(damaged_database_name("/d/localstorage/a.localstorage", now,
                                    [&](const std::string& n) { return c.existing.count(n) > 0; }),
              c.expected)
        << c.what;
  }
}

// A data directory as the engine leaves it, for the start-up check.
class SiteDatabaseStart : public SiteDatabaseFiles {
 protected:
  void SetUp() override {
    SiteDatabaseFiles::SetUp();
    for (const char* sub : {"localstorage", "databases/indexeddb/v1/http_a_0/8F2A",
                            "databases/indexeddb/v1/http_b_0/11CC", "serviceworkers/Scripts/V1",
                            "WebKitCache/Version 17/Records", "CacheStorage/9A1B"}) {
      ASSERT_EQ(g_mkdir_with_parents((directory_ + "/" + sub).c_str(), 0700), 0);
    }
    local_a_ = made("localstorage/http_a_0.localstorage", 3, 4096, "WAL", true);
    idb_a_ = made("databases/indexeddb/v1/http_a_0/8F2A/IndexedDB.sqlite3", 20);
    idb_b_ = made("databases/indexeddb/v1/http_b_0/11CC/IndexedDB.sqlite3", 20);
    made("serviceworkers/ServiceWorkerRegistrations-8.sqlite3", 1, 4096, "WAL", true);
    made("hsts-storage.sqlite", 1);
    put_file(directory_ + "/localstorage/http_c_0.localstorage", "");
    put_file(directory_ + "/cookies", "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tsid\tx\n");
    // Files in the caches are never databases, whatever their names.
    put_file(directory_ + "/WebKitCache/Version 17/Records/IndexedDB.sqlite3", junk(300, 4));
    put_file(directory_ + "/CacheStorage/9A1B/IndexedDB.sqlite3", junk(300, 5));
    put_file(directory_ + "/serviceworkers/Scripts/V1/hsts-storage.sqlite", junk(300, 6));
  }

  struct Entry {
    std::string content;
    ino_t inode;
    mode_t mode;
    struct timespec modified;
  };
  // Every file under the directory, by path relative to it.
  std::map<std::string, Entry> snapshot() const {
    std::map<std::string, Entry> files;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
      std::string relative = pending.back();
      pending.pop_back();
      std::string absolute = directory_ + relative;
      for (const std::string& name : names_in(absolute)) {
        std::string path = relative + "/" + name;
        struct stat info {};
        EXPECT_EQ(lstat((directory_ + path).c_str(), &info), 0);
        if (S_ISDIR(info.st_mode)) {
          pending.push_back(path);
        } else {
          files[path] = {contents_of(directory_ + path), info.st_ino, info.st_mode, info.st_mtim};
        }
      }
    }
    return files;
  }
  static void expect_same(const Entry& after, const Entry& before, const std::string& what) {
    EXPECT_TRUE(after.content == before.content) << what << ": bytes changed";
    EXPECT_EQ(after.inode, before.inode) << what;
    EXPECT_EQ(after.mode, before.mode) << what;
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec) << what;
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << what;
  }

  std::string local_a_, idb_a_, idb_b_;
};

TEST_F(SiteDatabaseStart, FindsEveryDatabaseOutsideTheCaches) {
  std::vector<std::string> expected = {
      directory_ + "/databases/indexeddb/v1/http_a_0/8F2A/IndexedDB.sqlite3",
      directory_ + "/databases/indexeddb/v1/http_b_0/11CC/IndexedDB.sqlite3",
      directory_ + "/hsts-storage.sqlite",
      directory_ + "/localstorage/http_a_0.localstorage",
      directory_ + "/localstorage/http_c_0.localstorage",
      directory_ + "/serviceworkers/ServiceWorkerRegistrations-8.sqlite3",
  };
  EXPECT_EQ(find_site_databases(directory_), expected);
  // A link is never followed, to a directory or to a file.
  ASSERT_EQ(symlink((directory_ + "/databases").c_str(), (directory_ + "/linked").c_str()), 0);
  ASSERT_EQ(symlink(idb_a_.c_str(), (directory_ + "/localstorage/x.localstorage").c_str()), 0);
  EXPECT_EQ(find_site_databases(directory_), expected);
}

TEST_F(SiteDatabaseStart, AnIntactDirectoryIsNotTouched) {
  ASSERT_EQ(chmod(idb_b_.c_str(), 0640), 0);
  auto before = snapshot();
  ASSERT_GT(before.count("/localstorage/http_a_0.localstorage-wal"), 0u);

  EXPECT_EQ(prepare_site_databases(directory_), std::vector<std::string>{});
  auto after = snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [path, entry] : before) {
    ASSERT_EQ(after.count(path), 1u) << path;
    expect_same(after[path], entry, path);
  }
}

TEST_F(SiteDatabaseStart, DamagedDatabasesAreKeptAsideWithTheirCompanionsAndNothingElseMoves) {
  // Origin a's local storage (with its log and index, both damaged too) and IndexedDB (with a
  // journal) damaged, origin b's intact.
  const std::string damaged_local = junk(65536, 7);
  const std::string damaged_idb = junk(4096, 8) + contents_of(idb_a_).substr(4096);
  put_file(local_a_, damaged_local);
  put_file(local_a_ + "-wal", junk(contents_of(local_a_ + "-wal").size(), 13));
  put_file(idb_a_, damaged_idb);
  put_file(idb_a_ + "-journal", "a journal");
  ASSERT_EQ(chmod(local_a_.c_str(), 0644), 0);
  ASSERT_EQ(chmod(idb_a_.c_str(), 0600), 0);
  auto before = snapshot();

  std::vector<std::string> lines = prepare_site_databases(directory_);
  auto after = snapshot();

  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "velmora: the damaged site databases were kept as ";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  ASSERT_TRUE(lines[0].ends_with("; their stores start afresh")) << lines[0];
  std::string names = lines[0].substr(prefix.size());
  names.resize(names.size() - std::string("; their stores start afresh").size());
  size_t comma = names.find(", ");
  ASSERT_NE(comma, std::string::npos);
  std::set<std::string> copies = {names.substr(0, comma), names.substr(comma + 2)};
  std::string idb_copy = *copies.begin(), local_copy = *copies.rbegin();
  EXPECT_EQ(idb_copy.rfind(idb_a_ + ".damaged-", 0), 0u) << idb_copy;
  EXPECT_EQ(local_copy.rfind(local_a_ + ".damaged-", 0), 0u) << local_copy;

  // Each damaged file and its companions now live under the copy's name, bytes, inode and mode
  // kept; the original names are free for the engine's fresh store.
  const std::string root = directory_;
  auto moved = [&](const std::string& from, const std::string& to) {
    std::string was = from.substr(root.size()), is = to.substr(root.size());
    ASSERT_EQ(before.count(was), 1u) << was;
    ASSERT_EQ(after.count(is), 1u) << is;
    expect_same(after[is], before[was], is);
    EXPECT_EQ(after.count(was), 0u) << was;
  };
  moved(local_a_, local_copy);
  moved(local_a_ + "-wal", local_copy + "-wal");
  moved(local_a_ + "-shm", local_copy + "-shm");
  moved(idb_a_, idb_copy);
  moved(idb_a_ + "-journal", idb_copy + "-journal");
  EXPECT_TRUE(after[local_copy.substr(root.size())].content == damaged_local);
  EXPECT_EQ(after[idb_copy.substr(root.size())].mode & 07777, 0600u);
  EXPECT_EQ(after[local_copy.substr(root.size())].mode & 07777, 0644u);

  // Everything else, origin b's store, the cookie file and the caches among it, is as it was.
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [path, entry] : before) {
    if (path.starts_with(local_a_.substr(root.size())) ||
        path.starts_with(idb_a_.substr(root.size()))) {
      continue;
    }
    ASSERT_EQ(after.count(path), 1u) << path;
    expect_same(after[path], entry, path);
  }

  // The engine's fresh store there is intact: the next start says nothing and keeps both copies.
  EXPECT_EQ(read_and_write(idb_a_), "");
  EXPECT_EQ(prepare_site_databases(directory_), std::vector<std::string>{});
  EXPECT_TRUE(contents_of(idb_copy) == damaged_idb);
}

TEST_F(SiteDatabaseStart, ASecondDamageGetsACopyOfItsOwn) {
  put_file(idb_b_, "not a database");
  auto first = prepare_site_databases(directory_);
  ASSERT_EQ(first.size(), 1u);
  put_file(idb_b_, "damaged again");
  auto second = prepare_site_databases(directory_);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first, second);
  std::vector<std::string> copies = names_in(directory_ + "/databases/indexeddb/v1/http_b_0/11CC");
  ASSERT_EQ(copies.size(), 2u);  // the original's name is free until the engine opens it
  std::string dir_path = directory_ + "/databases/indexeddb/v1/http_b_0/11CC/";
  std::set<std::string> contents = {contents_of(dir_path + copies[0]),
                                    contents_of(dir_path + copies[1])};
  EXPECT_EQ(contents, (std::set<std::string>{"not a database", "damaged again"}));
  EXPECT_EQ(first[0], "velmora: the damaged site database was kept as " + dir_path + copies[0] +
                          "; its store starts afresh");
}

// Makes a directory refuse every change, as a read-only mount does: no write permission for
// others, the immutable flag for root (who ignores permissions). The errno a move then meets, or 0
// when neither works here.
int lock_directory(const std::string& path, bool locked) {
  if (geteuid() != 0) {
    chmod(path.c_str(), locked ? 0500 : 0700);
    return EACCES;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return done ? EPERM : 0;
}

TEST_F(SiteDatabaseStart, AFileThatCannotBeMovedStaysAndItsDirectoryIsSaidOnce) {
  const std::string local = directory_ + "/localstorage";
  put_file(local_a_, "damaged");
  put_file(local + "/http_d_0.localstorage", "damaged too");
  put_file(idb_b_, "damaged elsewhere");
  int error = lock_directory(local, true);
  if (error == 0) GTEST_SKIP() << "this file system cannot make a directory immutable";
  auto lines = prepare_site_databases(directory_);
  lock_directory(local, false);

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("velmora: the damaged site database was kept as " + idb_b_ +
                                   ".damaged-"))
      << lines[0];
  EXPECT_EQ(lines[1], "velmora: web data cannot be saved in " + local +
                          ": the directory is not writable (" + std::strerror(error) + ")");
  // Both files stay as they were, their companions with them.
  EXPECT_EQ(contents_of(local_a_), "damaged");
  EXPECT_GT(contents_of(local_a_ + "-wal").size(), 0u);
  EXPECT_EQ(contents_of(local + "/http_d_0.localstorage"), "damaged too");
  std::vector<std::string> names = names_in(local);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.find(".damaged-") != n.npos; }),
            0);
}

}  // namespace
}  // namespace velmora::shell
