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

#include "shell/data/sqlite_file.h"

namespace velmora::shell {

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
