#pragma once

// SQLite's file formats as far as the start-up check of the site databases reads them: a
// database's header and first page, and a write-ahead log's frames. Pure: bytes in, a verdict out.

#include <cstddef>
#include <cstdint>
#include <string_view>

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

}  // namespace velmora::shell
