// The cookie jar's start-up check: what counts as a cookie line, and a damaged jar set right
// without losing a byte of it.

#include "shell/data/cookie_file.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace velmora::shell {
namespace {

// Seven fields: domain, subdomain flag, path, secure flag, expiry, name and value. The line ending
// is left off so that each case can add its own: "\n", "\r\n", a stray byte or nothing.
const std::string kCookie = ".example.com\tTRUE\t/\tFALSE\t1893456000\tsid\tabc123";
// Starts with '#' and is still a cookie: the #HttpOnly_ prefix has to be recognised before '#' is
// taken to mean a comment.
const std::string kHttpOnly = "#HttpOnly_.example.com\tTRUE\t/\tTRUE\t1893456000\tsession\tx";
const std::string kHeader = "# Netscape HTTP Cookie File";

// The fields joined by tabs, as one line of the file.
std::string line(const std::vector<std::string>& fields) {
  std::string out;
  // The tab goes before each field but the first, so an empty field still counts: {"a", "", "b"}
  // gives "a\t\tb", three fields.
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + fields[i];
  return out;
}

TEST(CookieLines, OnlyWellFormedLinesAreCookies) {
  struct Case {
    const char* what;
    std::string line;
    bool valid;
  };
  // A name and value of 4096 bytes together, on a line of more than 4096 with its other fields,
  // as the engine writes it for a cookie of that size.
  const std::string fits(4096 - 3, 'v');
  // This path alone is 8193 bytes, while the name and value of the case that uses it are one byte
  // each. Only the limit on the whole line can refuse it, not the 4096-byte limit on name and
  // value.
  const std::string long_path = "/" + std::string(8192, 'p');
  // The expiry must fit 64 bits: 18446744073709551615 is 2^64 - 1 and passes, and the next number,
  // also twenty digits long, fails. Leading zeros are accepted. For the size limit, "sid" and the
  // 4093 bytes of fits make 4096 and pass, and one more 'v' makes 4097 and fails. Name and value
  // may each be empty, but not both.
  const Case cases[] = {
      {"a cookie", kCookie, true},
      {"an HttpOnly cookie", kHttpOnly, true},
      {"a host-only cookie with a path",
       line({"example.com", "FALSE", "/a/b", "TRUE", "0", "n", "v"}), true},
      {"an empty value", line({"example.com", "FALSE", "/", "FALSE", "1", "n", ""}), true},
      {"an empty name", line({"example.com", "FALSE", "/", "FALSE", "1", "", "v"}), true},
      {"a value with spaces and UTF-8",
       line({"example.com", "FALSE", "/", "FALSE", "1", "n", "a b \xc3\xa9"}), true},
      {"the largest expiry",
       line({"e.com", "TRUE", "/", "FALSE", "18446744073709551615", "n", "v"}), true},
      {"twenty digits with zeros",
       line({"e.com", "TRUE", "/", "FALSE", "00000000000000000001", "n", "v"}), true},
      {"a name and value of 4096 bytes",
       line({".example.com", "TRUE", "/account", "FALSE", "1893456000", "sid", fits, "Lax"}), true},
      {"a name and value of 4097 bytes",
       line({".example.com", "TRUE", "/", "FALSE", "1893456000", "sid", fits + "v"}), false},
      {"a value over 4 KiB",
       line({"e.com", "TRUE", "/", "FALSE", "1", "n", std::string(5000, 'v')}), false},
      {"a line over 8 KiB", line({"e.com", "TRUE", long_path, "FALSE", "1", "n", "v"}), false},
      {"a NUL in the value",
       line({"e.com", "TRUE", "/", "FALSE", "1", "n", std::string("a\0b", 3)}), false},
      {"a control byte", line({"e.com", "TRUE", "/", "FALSE", "1", "n", "a\x01"}), false},
      {"a DEL byte", line({"e.com", "TRUE", "/", "FALSE", "1", "n", "a\x7f"}), false},
      {"a carriage return", kCookie + "\r", false},
      {"a negative expiry", line({"e.com", "TRUE", "/", "FALSE", "-1", "n", "v"}), false},
      {"letters in the expiry", line({"e.com", "TRUE", "/", "FALSE", "12a", "n", "v"}), false},
      {"an empty expiry", line({"e.com", "TRUE", "/", "FALSE", "", "n", "v"}), false},
      {"21 digits", line({"e.com", "TRUE", "/", "FALSE", "100000000000000000000", "n", "v"}),
       false},
      {"beyond 64 bits", line({"e.com", "TRUE", "/", "FALSE", "18446744073709551616", "n", "v"}),
       false},
      {"a missing field", line({"e.com", "TRUE", "/", "FALSE", "1", "n"}), false},
      {"a same-site field of another kind",
       line({"e.com", "TRUE", "/", "FALSE", "1", "n", "v", "w"}), false},
      {"a ninth field", line({"e.com", "TRUE", "/", "FALSE", "1", "n", "v", "Lax", "w"}), false},
      // What the engine itself writes: the same-site policy as an eighth field.
      {"same-site None",
       line({"127.0.0.1", "FALSE", "/", "FALSE", "1797576585", "sid", "x", "None"}), true},
      {"same-site Lax", line({"e.com", "TRUE", "/", "TRUE", "1", "n", "v", "Lax"}), true},
      {"same-site Strict", line({"e.com", "TRUE", "/", "TRUE", "1", "n", "v", "Strict"}), true},
      {"a trailing tab", kCookie + "\t", false},
      {"name and value empty", line({"e.com", "TRUE", "/", "FALSE", "1", "", ""}), false},
      {"an empty domain", line({"", "TRUE", "/", "FALSE", "1", "n", "v"}), false},
      {"an empty HttpOnly domain", "#HttpOnly_" + line({"", "TRUE", "/", "FALSE", "1", "n", "v"}),
       false},
      {"a space in the domain", line({"e .com", "TRUE", "/", "FALSE", "1", "n", "v"}), false},
      {"a lower-case flag", line({"e.com", "true", "/", "FALSE", "1", "n", "v"}), false},
      {"another secure flag", line({"e.com", "TRUE", "/", "YES", "1", "n", "v"}), false},
      {"a relative path", line({"e.com", "TRUE", "path", "FALSE", "1", "n", "v"}), false},
      {"an empty path", line({"e.com", "TRUE", "", "FALSE", "1", "n", "v"}), false},
      {"a comment", kHeader, false},
      {"a commented-out cookie", "#" + kCookie, false},
      {"spaces for tabs", ".example.com TRUE / FALSE 1893456000 sid abc", false},
      {"empty", "", false},
  };
  // The failure message names the case instead of relying on the line, which may hold NUL or
  // control bytes.
  for (const auto& c : cases) EXPECT_EQ(valid_cookie_line(c.line), c.valid) << c.what;
}

TEST(CookieLines, AreClassifiedAsTheEngineReadsThem) {
  struct Case {
    const char* what;
    std::string line;
    CookieLine expected;
  };
  // One CR at the end is taken as part of a CRLF ending, so a cookie followed by "\r" is a cookie
  // here although valid_cookie_line refuses the same text. A second CR, or one inside a comment,
  // is damage. Comments may pass 4096 bytes, but the 8 KiB limit holds for every kind of line,
  // even one of 8193 spaces. A line that starts with #HttpOnly_ and does not parse is damaged, not
  // a comment.
  const Case cases[] = {
      {"empty", "", CookieLine::kBlank},
      {"spaces and tabs", "  \t ", CookieLine::kBlank},
      {"a lone CR", "\r", CookieLine::kBlank},
      {"the header", kHeader, CookieLine::kComment},
      {"a hash alone", "#", CookieLine::kComment},
      {"a comment with tabs", "# a\tb", CookieLine::kComment},
      {"a CRLF comment", kHeader + "\r", CookieLine::kComment},
      {"a comment with a CR inside", "# x\r" + kCookie, CookieLine::kDamaged},
      {"a comment with a NUL", std::string("# a\0b", 5), CookieLine::kDamaged},
      {"a comment of 5,000 bytes", "#" + std::string(4999, 'c'), CookieLine::kComment},
      {"a comment over 8 KiB", "#" + std::string(8192, 'c'), CookieLine::kDamaged},
      {"a cookie", kCookie, CookieLine::kCookie},
      {"a CRLF cookie", kCookie + "\r", CookieLine::kCookie},
      {"two CRs", kCookie + "\r\r", CookieLine::kDamaged},
      {"an HttpOnly cookie", kHttpOnly, CookieLine::kCookie},
      {"a broken HttpOnly cookie", "#HttpOnly_.example.com\tTRUE\t/", CookieLine::kDamaged},
      {"junk", "\x89PNG\x1a", CookieLine::kDamaged},
      {"a line of spaces over 8 KiB", std::string(8193, ' '), CookieLine::kDamaged},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_cookie_line(c.line), c.expected) << c.what;
  }
}

TEST(CookieFiles, DamageIsFoundAndOnlyGoodLinesAreKept) {
  // repaired is checked for intact content too, since check_cookie_file fills it in either way.
  struct Case {
    const char* what;
    std::string content;
    bool damaged;
    std::string repaired;
  };
  // The header and the blank line are part of what a check must carry over, not just the cookies.
  const std::string intact = kHeader + "\n\n" + kCookie + "\n" + kHttpOnly + "\n";
  // With CRLF endings the content is not damaged, yet repaired comes back with plain "\n". A
  // caller must therefore decide by damaged and not by comparing the two texts. A missing final
  // newline is damage even after a whole cookie: that cookie is kept and gets its newline, while a
  // last line cut off within its fields is dropped.
  const Case cases[] = {
      {"empty", "", false, ""},
      {"intact", intact, false, intact},
      {"CRLF line endings", kHeader + "\r\n" + kCookie + "\r\n", false,
       kHeader + "\n" + kCookie + "\n"},
      {"junk among cookies",
       kCookie + "\ngarbage\n" + std::string("\0\0\0\n", 4) + kHttpOnly + "\n", true,
       kCookie + "\n" + kHttpOnly + "\n"},
      {"no final newline", kHeader + "\n" + kCookie, true, kHeader + "\n" + kCookie + "\n"},
      {"a cut-off last line", kCookie + "\n.example.com\tTRUE\t/\tFA", true, kCookie + "\n"},
      {"only junk", "\xff\xd8\xff\xe0", true, ""},
  };
  for (const auto& c : cases) {
    CookieFileCheck check = check_cookie_file(c.content);
    EXPECT_EQ(check.damaged, c.damaged) << c.what;
    EXPECT_EQ(check.repaired, c.repaired) << c.what;
  }
}

TEST(CookieFiles, RandomBytesAreDamagedAndTheirRepairIsIntact) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Whole valid lines mixed with separators and stray bytes give content that is partly good,
  // which purely random bytes would hardly ever produce.
  const std::string pieces[] = {
      kCookie, kHttpOnly, kHeader, "\t", "\n", "\r", " ", "#", std::string(1, '\0'),
      "\xff",  "TRUE",    "/"};
  for (int round = 0; round < 2000; ++round) {
    std::string content;
    size_t count = 1 + random() % 40;
    for (size_t i = 0; i < count; ++i) {
      // Odd rounds join pieces, even rounds use raw bytes.
      if (round % 2) {
        content += pieces[random() % std::size(pieces)];
      } else {
        content += static_cast<char>(random());
      }
    }
    // Content without a final newline is damaged whatever else it holds, which is what lets the
    // check below expect damage in every round. count is at least 1 and no piece is empty, so
    // back() has a byte to read.
    if (content.back() == '\n') content += 'x';
    CookieFileCheck check = check_cookie_file(content);
    EXPECT_TRUE(check.damaged);
    // A repair must be stable: checking its result finds no damage and changes nothing, or the
    // next start would repair the file again.
    CookieFileCheck again = check_cookie_file(check.repaired);
    EXPECT_FALSE(again.damaged) << check.repaired;
    EXPECT_EQ(again.repaired, check.repaired);
    // Repairing only removes lines: each kept line appears in the content.
    std::istringstream kept(check.repaired);
    // The search is for the text of the line without its ending, because a kept line may have lost
    // a CR on the way.
    for (std::string kept_line; std::getline(kept, kept_line);) {
      EXPECT_NE(content.find(kept_line), std::string::npos) << kept_line;
    }
  }
}

TEST(DamagedCopyName, IsTheUtcTimeAndNeverATakenName) {
  constexpr std::time_t kThen = 1797488519;  // 2026-12-17 06:21:59 UTC
  const std::string first = "/d/cookies.damaged-20261217T062159Z";
  struct Case {
    std::set<std::string> taken;
    std::string expected;
  };
  // The plain name comes first, then the lowest free number from 1. A taken "-1" does not matter
  // while the plain name is free.
  const Case cases[] = {
      {{}, first},
      {{first}, first + "-1"},
      {{first, first + "-1", first + "-2"}, first + "-3"},
      {{first + "-1"}, first},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        damaged_copy_name("/d", kThen, [&](const std::string& p) { return c.taken.count(p) != 0; }),
        c.expected);
  }
  // A directory given with a trailing slash must not lead to a double one. Time 0 shows that each
  // part of the date is padded with zeros.
  EXPECT_EQ(damaged_copy_name("/d/", 0, [](const std::string&) { return false; }),
            "/d/cookies.damaged-19700101T000000Z");
}

// Gives each test a fresh temporary directory to pass to prepare_cookie_file, which works on the
// file named "cookies" in it. The helpers write that file, read it back and list what else has
// appeared beside it, so a test can see both the repair and any copy it left.
class CookieFileStart : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    char* made = g_dir_make_tmp("velmora-cookies-XXXXXX", &error);
    // GLib sets error only when it returns null, and the message is read only when the assertion
    // fails.
    ASSERT_NE(made, nullptr) << error->message;
    directory_ = made;
    g_free(made);
    path_ = directory_ + "/cookies";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + directory_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  static void put_file(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    // The mode is set after writing because the umask decides the mode of a new file, and a file
    // that already exists keeps its old one.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  static std::string contents_of(const std::string& path) {
    // A file that cannot be opened reads as empty, so an empty result alone does not show that the
    // file exists.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static struct stat stat_of(const std::string& path) {
    struct stat out {};
    // lstat does not follow a symbolic link, so a link in place of the file would show as a link
    // and fail the S_ISREG check.
    EXPECT_EQ(lstat(path.c_str(), &out), 0) << path << ": " << std::strerror(errno);
    return out;
  }
  // The directory's entries other than the cookie file.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    GDir* dir = g_dir_open(directory_.c_str(), 0, nullptr);
    // The name belongs to the GDir and lasts only until the next read, so it is copied into a
    // string at once. GLib leaves out "." and "..".
    for (const char* name; dir && (name = g_dir_read_name(dir));) {
      if (std::string(name) != "cookies") names.push_back(directory_ + "/" + name);
    }
    if (dir) g_dir_close(dir);
    // The order in which a directory is read is not defined; sorting lets tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string directory_;
  std::string path_;
};

TEST_F(CookieFileStart, NoFileIsLeftForTheCallerToCreate) {
  auto prepared = prepare_cookie_file(directory_);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  // Success without a value means there is nothing to tell the user. A value, as in the damaged
  // cases, is the message about the repair.
  EXPECT_FALSE(prepared->has_value());
  EXPECT_TRUE(others().empty());
  EXPECT_FALSE(g_file_test(path_.c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(CookieFileStart, AnIntactFileIsNotTouched) {
  // The CRLF endings matter here: the repaired text would have plain newlines, so a needless
  // rewrite would change the content.
  const std::string content = kHeader + "\r\n\r\n" + kCookie + "\r\n" + kHttpOnly + "\r\n";
  put_file(path_, content, 0644);
  // A time long past makes any later write visible, even one made within the same clock tick as
  // the set-up.
  struct timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), old_time, 0), 0);
  struct stat before = stat_of(path_);

  auto prepared = prepare_cookie_file(directory_);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_FALSE(prepared->has_value());
  struct stat after = stat_of(path_);
  EXPECT_EQ(contents_of(path_), content);
  // A new file renamed over the old one would have another inode, even with equal content. The
  // mode must stay 0644 as well: an intact file is not tightened to 0600.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(others().empty());
}

TEST_F(CookieFileStart, ADamagedFileIsKeptAndReplacedByItsGoodLines) {
  // Damage in the middle and an unterminated end, so good lines must survive on both sides of a
  // bad one.
  const std::string damaged = kHeader + "\n" + kCookie + "\n\x01junk\n" + kHttpOnly + "\ncut";
  // Starting from 0644 shows that the 0600 expected below is set by the repair and not carried
  // over from the damaged file.
  put_file(path_, damaged, 0644);

  auto prepared = prepare_cookie_file(directory_);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  ASSERT_TRUE(prepared->has_value());
  std::vector<std::string> copies = others();
  ASSERT_EQ(copies.size(), 1u);
  const std::string& copy = copies[0];
  // The first * opens the result, the second the optional message in it.
  EXPECT_EQ(**prepared, "velmora: the damaged cookie file was kept as " + copy +
                            "; the valid cookies were kept");
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(copy.rfind(directory_ + "/cookies.damaged-", 0), 0u) << copy;

  EXPECT_EQ(contents_of(copy), damaged);
  EXPECT_EQ(stat_of(copy).st_mode & 07777, 0600u);
  EXPECT_EQ(contents_of(path_), kHeader + "\n" + kCookie + "\n" + kHttpOnly + "\n");
  EXPECT_TRUE(S_ISREG(stat_of(path_).st_mode));
  EXPECT_EQ(stat_of(path_).st_mode & 07777, 0600u);
  EXPECT_FALSE(check_cookie_file(contents_of(path_)).damaged);
}

TEST_F(CookieFileStart, ASecondDamagedStartKeepsTheFirstCopy) {
  const std::string first = kCookie + "\n\x7f\n";
  // The length is given because the constructor would otherwise stop at the first NUL and leave an
  // empty string.
  const std::string second = std::string("\0\0", 2) + "\n" + kHttpOnly;
  put_file(path_, first, 0600);
  ASSERT_TRUE(prepare_cookie_file(directory_).ok());
  std::vector<std::string> after_first = others();
  ASSERT_EQ(after_first.size(), 1u);

  put_file(path_, second, 0600);
  auto prepared = prepare_cookie_file(directory_);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  ASSERT_TRUE(prepared->has_value());
  std::vector<std::string> after_second = others();
  ASSERT_EQ(after_second.size(), 2u);
  EXPECT_EQ(contents_of(after_first[0]), first);
  // Both starts can fall within the same second, in which case the second copy gets a numbered
  // name. The new copy is therefore found as the one that is not the first, without relying on the
  // time in its name.
  std::string new_copy = after_second[0] == after_first[0] ? after_second[1] : after_second[0];
  EXPECT_EQ(contents_of(new_copy), second);
  EXPECT_NE((*prepared)->find(new_copy), std::string::npos);
  EXPECT_EQ(contents_of(path_), kHttpOnly + "\n");
}

TEST_F(CookieFileStart, AnythingButARegularFileIsAnErrorNamingThePath) {
  // Each kind of entry takes the same path in turn, so each is removed before the next is made.
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  auto prepared = prepare_cookie_file(directory_);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message, path_ + ": is a directory, not a cookie file");
  ASSERT_EQ(rmdir(path_.c_str()), 0);

  // A plain open of a pipe for reading waits until a writer comes. Getting an answer here shows
  // that the kind of file is settled without such a wait.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  prepared = prepare_cookie_file(directory_);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message, path_ + ": is a named pipe, not a cookie file");
  ASSERT_EQ(unlink(path_.c_str()), 0);

  // A link is refused even when it leads to a good cookie file, which stays as it was.
  const std::string target = directory_ + "/elsewhere";
  // The junk line is there on purpose: had the link been followed, the target would have been
  // repaired and a copy made, and the two checks at the end would show it.
  put_file(target, kCookie + "\njunk\n", 0600);
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  prepared = prepare_cookie_file(directory_);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message, path_ + ": is a symbolic link, not a cookie file");
  EXPECT_EQ(contents_of(target), kCookie + "\njunk\n");
  EXPECT_EQ(others(), std::vector<std::string>{target});
}

TEST_F(CookieFileStart, ARepairThatCannotBeWrittenLeavesNoPartOfItAndIsNoErrorWhereNothingLasts) {
  // Writes past 1 KiB fail (even for root), so the copy of a larger damaged file cannot be made.
  const std::string damaged = kCookie + "\n" + std::string(4000, 'x');
  put_file(path_, damaged, 0600);
  // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with
  // EFBIG instead, which is the reason expected in the message.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so a process without privileges may
  // raise the soft one again afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saveable = prepare_cookie_file(directory_);
  // With false as the second argument the same failed copy is no error: the call succeeds without
  // a message and leaves the damaged file as it was.
  auto unsaveable = prepare_cookie_file(directory_, false);
  // The limit and the handler are put back before the results are checked, because a failing
  // ASSERT leaves the test at once and the small limit would then apply to the tests that follow.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saveable.ok());
  EXPECT_NE(saveable.error().message.find(directory_ + "/cookies.damaged-"), std::string::npos);
  EXPECT_NE(saveable.error().message.find(std::strerror(EFBIG)), std::string::npos)
      << saveable.error().message;
  ASSERT_TRUE(unsaveable.ok()) << unsaveable.error().message;
  EXPECT_FALSE(unsaveable->has_value());
  EXPECT_EQ(contents_of(path_), damaged);
  // The first 1024 bytes of the copy could still be written, so an empty list shows that the
  // partial copy was removed.
  EXPECT_TRUE(others().empty());
}

TEST_F(CookieFileStart, AnUnreadableFileIsAnErrorWithTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  // Mode 0000 does not hinder TearDown: removing a file needs write permission on its directory,
  // not on the file.
  put_file(path_, kCookie + "\n", 0000);
  auto prepared = prepare_cookie_file(directory_);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message, path_ + ": " + std::strerror(EACCES));
}

}  // namespace
}  // namespace velmora::shell
