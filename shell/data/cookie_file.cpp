/*
 * Checks a tab-separated cookie file line by line and, when it is damaged, replaces it with its
 * usable lines after saving the original bytes. prepare_cookie_file drives the work: it reads the
 * file, has check_cookie_file sort the lines and collect the repaired text, and stops there if
 * nothing is damaged. Otherwise the full copy is written first and the original is replaced only
 * once that copy exists, so a failure at either step leaves the original at its path. The line
 * rules work on views of the content and touch no file.
 */
#include "shell/data/cookie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "shell/data/storage.h"

namespace velmora::shell {

namespace {

// This prefix itself starts with '#', so each test for a comment has to look for it first, or
// HttpOnly cookies would be dropped as comments.
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
constexpr size_t kFields = 7;
// The engine's cookie jar writes the same-site policy as an eighth field.
constexpr size_t kFieldsWithSameSite = 8;
constexpr size_t kLongestExpiry = 20;  // the digits of 2^64 - 1

bool is_control(char c) {
  // Where char is signed, the bytes of UTF-8 text above 0x7f are negative and would count as below
  // 0x20 without this cast.
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool is_flag(std::string_view field) { return field == "TRUE" || field == "FALSE"; }

bool is_expiry(std::string_view field) {
  if (field.empty() || field.size() > kLongestExpiry) return false;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. For 18446744073709551615 the last step
    // has value 1844674407370955161 and digit 5, and the limit is that same number, so it passes;
    // with a final 6 the limit is one lower and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

std::string_view without_carriage_return(std::string_view line) {
  // Takes off one '\r' only; a second one stays in the line and makes a cookie or comment line
  // damaged.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string io_error(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

const char* not_a_file(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory, not a cookie file";
  if (S_ISLNK(mode)) return "is a symbolic link, not a cookie file";
  if (S_ISFIFO(mode)) return "is a named pipe, not a cookie file";
  if (S_ISSOCK(mode)) return "is a socket, not a cookie file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a cookie file";
  return "is not a regular file, not a cookie file";
}

// A name that cannot be looked up is tried anyway: creating the copy then reports why.
bool path_exists(const std::string& path) {
  // lstat does not follow links, so a dangling symbolic link counts as taken, in agreement with
  // O_EXCL, which refuses it too.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

Result<std::string> read_all(int fd, const std::string& path) {
  std::string content;
  std::array<char, 65536> buffer{};
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{io_error(path, errno)};
    if (got == 0) return content;
    content.append(buffer.data(), static_cast<size_t>(got));
  }
}

// Writes everything, makes it durable and closes `fd` in every case.
Status write_and_close(int fd, std::string_view data, const std::string& path) {
  // Holds the first failure, because the later calls, close included, can overwrite errno.
  int error = 0;
  while (!data.empty() && error == 0) {
    ssize_t put = write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = errno;
      break;
    }
    // write may take fewer bytes than offered, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(put));
  }
  // The mode given when a file is created is narrowed by the umask; this sets exactly 0600, and
  // does so before the fsync.
  if (error == 0 && fchmod(fd, 0600) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return Error{io_error(path, error)};
  return Done{};
}

Result<std::string> keep_damaged_copy(const std::string& directory, std::string_view content) {
  // Another process can take the name between the lookup and the open. O_EXCL then fails with
  // EEXIST, and the next round works out a new name instead of overwriting.
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    std::string copy = damaged_copy_name(directory, std::time(nullptr), path_exists);
    int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Error{io_error(copy, errno)};
    if (auto written = write_and_close(fd, content, copy); !written) {
      unlink(copy.c_str());  // a part of the file is no copy of it
      return written.error();
    }
    return copy;
  }
  return Error{io_error(join_path(directory, "cookies.damaged-*"), EEXIST)};
}

// A reader of the path sees either the old file or the whole new one, never a part.
Status replace_atomically(const std::string& path, const std::string& directory,
                          std::string_view content) {
  // The temporary file lies in the same directory because rename cannot cross file systems.
  // mkostemp writes the chosen name over the X's, so the string afterwards holds the real path.
  std::string temporary = join_path(directory, "cookies.repair-XXXXXX");
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Error{io_error(temporary, errno)};
  Status done = write_and_close(fd, content, temporary);
  if (done && rename(temporary.c_str(), path.c_str()) != 0) done = Error{io_error(path, errno)};
  if (!done) {
    // Only the program's own half-written file goes; the original is still in its place.
    unlink(temporary.c_str());
    return done;
  }
  // The rename is durable only once the directory is; file systems that cannot sync a directory
  // still did the rename.
  if (int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return Done{};
}

}  // namespace

bool valid_cookie_line(std::string_view line) {
  if (line.size() > kLongestCookieLine) return false;
  for (char c : line) {
    if (is_control(c) && c != '\t') return false;
  }
  if (line.starts_with(kHttpOnlyPrefix)) {
    line.remove_prefix(kHttpOnlyPrefix.size());
  } else if (line.starts_with('#')) {
    return false;  // a comment
  }
  std::array<std::string_view, kFieldsWithSameSite> fields;
  size_t count = 0;
  for (;;) {
    size_t tab = line.find('\t');
    // Stops a ninth field before it is stored past the end of the array. A line ending in a tab
    // yields an empty last field, so a cookie with a name and no value still counts seven.
    if (count == kFieldsWithSameSite) return false;
    fields[count++] = line.substr(0, tab);
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (count != kFields && count != kFieldsWithSameSite) return false;
  // The binding needs exactly as many names as the array has elements. With seven fields same_site
  // is an empty view, which is why the policy is compared only when the count is eight.
  const auto& [domain, subdomains, path, secure, expiry, name, value, same_site] = fields;
  if (count == kFieldsWithSameSite && same_site != "None" && same_site != "Lax" &&
      same_site != "Strict") {
    return false;
  }
  return !domain.empty() && domain.find(' ') == std::string_view::npos && is_flag(subdomains) &&
         path.starts_with('/') && is_flag(secure) && is_expiry(expiry) &&
         !(name.empty() && value.empty()) && name.size() + value.size() <= kLongestCookie;
}

CookieLine classify_cookie_line(std::string_view line) {
  line = without_carriage_return(line);
  // The length is tested ahead of the kind, so even a blank line or a comment is damaged when it
  // is too long.
  if (line.size() > kLongestCookieLine) return CookieLine::kDamaged;
  if (line.find_first_not_of(" \t") == std::string_view::npos) return CookieLine::kBlank;
  if (line.starts_with('#') && !line.starts_with(kHttpOnlyPrefix)) {
    bool broken =
        line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos;
    return broken ? CookieLine::kDamaged : CookieLine::kComment;
  }
  return valid_cookie_line(line) ? CookieLine::kCookie : CookieLine::kDamaged;
}

CookieFileCheck check_cookie_file(std::string_view content) {
  CookieFileCheck check;
  while (!content.empty()) {
    size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      // A missing final newline damages the file, yet the last line is still classified and, if
      // usable, kept with a newline added.
      check.damaged = true;
      end = content.size();
    }
    std::string_view line = content.substr(0, end);
    // An unterminated line has no newline to skip: for "ab", end is 2 and end + 1 would pass the
    // size, so the removal is capped at 2.
    content.remove_prefix(std::min(end + 1, content.size()));
    if (classify_cookie_line(line) == CookieLine::kDamaged) {
      check.damaged = true;
      continue;
    }
    // CRLF endings come out as '\n' here, but they do not set damaged, so a file whose only
    // peculiarity is CRLF is not rewritten.
    check.repaired += without_carriage_return(line);
    check.repaired += '\n';
  }
  return check;
}

std::string damaged_copy_name(std::string_view directory, std::time_t now,
                              const std::function<bool(const std::string&)>& exists) {
  return damaged_name(join_path(directory, kCookieFile), now, exists);
}

Result<std::optional<std::string>> prepare_cookie_file(const std::string& directory,
                                                       bool saveable) {
  std::string path = join_path(directory, kCookieFile);
  // A symbolic link is refused rather than followed: the program never makes one in its private
  // directory, and following it would read, and then replace, a file somewhere else.
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error{io_error(path, errno)};
  }
  if (!S_ISREG(info.st_mode)) return Error{path + ": " + not_a_file(info.st_mode)};

  // O_NOFOLLOW makes the open fail if a link has replaced the file since lstat, and O_NONBLOCK
  // keeps a named pipe put there from blocking the open until a writer comes.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error{io_error(path, errno)};
  // What was opened may have been swapped since the check; only a regular file is read.
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    // Saved first, as close may change errno.
    int error = errno;
    close(fd);
    return Error{io_error(path, error)};
  }
  if (!S_ISREG(opened.st_mode)) {
    close(fd);
    return Error{path + ": " + not_a_file(opened.st_mode)};
  }
  auto content = read_all(fd, path);
  close(fd);
  if (!content) return content.error();

  CookieFileCheck check = check_cookie_file(*content);
  if (!check.damaged) return std::optional<std::string>();

  auto copy = keep_damaged_copy(directory, *content);
  // Without a copy nothing is replaced, and the copy's error becomes the status.
  Status replaced = copy ? replace_atomically(path, directory, check.repaired) : copy.error();
  if (replaced) {
    // A successful replacement implies that the copy was made, so copy can be dereferenced here.
    return std::optional<std::string>("velmora: the damaged cookie file was kept as " + *copy +
                                      "; the valid cookies were kept");
  }
  if (!saveable) return std::optional<std::string>();
  return replaced.error();
}

}  // namespace velmora::shell
