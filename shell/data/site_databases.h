#pragma once

// The engine's SQLite databases in the web data directory (local storage, IndexedDB, service-worker
// registrations, HSTS and the like): checked at start-up before the engine opens them. SQLite
// refuses a damaged file for good, so a store whose file was damaged (a failing disk, a copy cut
// short) would never work again; set aside, it is started afresh by the engine.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// The bytes read of each database: SQLite's 100-byte header and the b-tree page header of the
// first page that follows it.
inline constexpr size_t kDatabaseHeadBytes = 108;

// Whether a database file is damaged, from its first bytes (`head`, fewer than kDatabaseHeadBytes
// only when the file is shorter), its size, and whether a non-empty -wal or -journal file lies
// beside it. A zero-length file is intact: SQLite takes it for an empty database and the engine
// creates its tables in it. Otherwise damaged: a header without SQLite's magic, a page size that
// is not a power of two from 512 to 65536, read or write versions other than 1 and 2, a usable
// page under 480 bytes, the payload fractions other than 64/32/32, a first page that is no table
// page. Without a log beside it, also a file shorter than one page or than the page count its
// header vouches for (the count SQLite trusts, refusing a shorter file); a log may hold the
// pages the file lacks, and SQLite then reads them from there.
bool damaged_database(std::string_view head, uint64_t size, bool log_beside);

// Whether a write-ahead log (the bytes of a database's -wal file) holds a committed first page
// that SQLite reads in place of the file's own: a valid header, then valid frames (salts and
// checksums as SQLite checks them, up to the first that fails) of which a committed one is page 1.
// A database whose header is damaged is then still read whole by SQLite.
bool log_holds_first_page(std::string_view log);

// The names of the engine's SQLite databases: `<origin>.localstorage`, `localstorage.sqlite3`,
// `IndexedDB.sqlite3`, `ServiceWorkerRegistrations-<version>.sqlite3`, `hsts-storage.sqlite`,
// `observations.db`, `pcm.db` and `ResourceMonitorPersistence.db`.
bool is_site_database_name(std::string_view name);

// Every site database under `directory`, sorted. The HTTP cache, the cache storage and the
// service workers' scripts hold no database and many files, so they are not walked; symbolic
// links are not followed.
std::vector<std::string> find_site_databases(const std::string& directory);

// `path` + ".damaged-" + the UTC time of `now` (20261217T062159Z), with "-1", "-2", … appended
// while `exists` says that name, or that name with "-wal", "-shm" or "-journal", is taken.
std::string damaged_database_name(std::string_view path, std::time_t now,
                                  const std::function<bool(const std::string&)>& exists);

// The start-up check of the site databases under `directory`, which the caller has found
// saveable. Each damaged one is renamed to damaged_database_name, its -wal, -shm and -journal
// files with it under the same name and suffix (mode and bytes kept, never replacing a file);
// intact ones are not touched. Returns the lines for standard error: none when nothing was
// damaged; one naming every copy kept; and for a directory where a file could not be moved, which
// is then left as it is, the line the program writes for web data that cannot be saved.
std::vector<std::string> prepare_site_databases(const std::string& directory);

}  // namespace velmora::shell
