#include "shell/data/sqlite_file.h"

namespace velmora::shell {

namespace {

constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr size_t kHeaderBytes = 100;
constexpr uint32_t kLeastUsablePage = 480;
// Leaf and interior table b-tree pages; the first page is always the schema's table.
constexpr unsigned char kLeafTablePage = 0x0d;
constexpr unsigned char kInteriorTablePage = 0x05;

uint32_t big_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool is_version(unsigned char version) { return version == 1 || version == 2; }

// SQLite's page sizes: a power of two from 512 to 65536 bytes.
bool valid_page_size(uint32_t size) {
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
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

}  // namespace velmora::shell
