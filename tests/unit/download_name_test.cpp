// The names downloads are saved under: nothing a page suggests leaves the download directory,
// hides the file or replaces one that is there.

#include "shell/download_name.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace velmora::shell {
namespace {

bool valid_utf8(const std::string& text) {
  // With the length passed in, a NUL inside the text makes the check fail instead of ending it
  // early.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// What every name the program saves under must be, whatever it was made from.
void expect_safe(const std::string& name, const std::string& from) {
  EXPECT_GE(name.size(), 1u) << from;
  EXPECT_LE(name.size(), kLongestDownloadName) << from;
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  EXPECT_NE(name.front(), '.') << name;
  EXPECT_TRUE(valid_utf8(name)) << from;
  for (char c : name) {
    // Where char is signed, the bytes of a multibyte character are negative and would fail the
    // comparison with 0x20.
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << from;
  }
}

TEST(SafeDownloadName, ReducesHostileSuggestionsToABaseName) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  const std::string euro = "\xe2\x82\xac";  // three bytes
  // Only what follows the last slash or backslash counts. Control bytes are dropped, as are
  // leading dots and surrounding spaces, and each invalid byte in these cases becomes U+FFFD. If
  // nothing is left the name is "download". Long names are cut to 244 bytes in the stem, so the
  // extension survives: 240 + ".pdf" or 237 + ".tar.gz".
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a/b", "b"},
      {"..\\..\\Windows\\evil.exe", "evil.exe"},
      {"dir/", "download"},
      {".hidden", "hidden"},
      {". . .config", "config"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"......", "download"},
      {" \t\n\r ", "download"},
      {std::string("\x01\x02\x7f", 3), "download"},
      {"report\n2024.pdf", "report2024.pdf"},
      {"tab\there\r.txt", "tabhere.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string(1000, 'a') + ".pdf", std::string(240, 'a') + ".pdf"},
      {std::string(1000, 'a') + ".tar.gz", std::string(237, 'a') + ".tar.gz"},
      {std::string(1000, 'a'), std::string(244, 'a')},
      // 81 euro signs are 243 bytes, the most that fit; one more must not leave a broken
      // character behind.
      {[&] {
         std::string s;
         for (int i = 0; i < 85; ++i) s += euro;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 81; ++i) s += euro;
         return s;
       }()},
      {[&] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += euro;
         return s + ".txt";
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += euro;  // 240 bytes: one more would not fit with ".txt"
         return s + ".txt";
       }()},
  };
  for (const auto& c : cases) {
    std::string name = safe_download_name(c.suggested);
    EXPECT_EQ(name, c.expected) << c.suggested;
    expect_safe(name, c.suggested);
  }
}

TEST(SafeDownloadName, AnyInputGivesASafeName) {
  std::mt19937 random(20240611);
  // The length is given because the alphabet holds a NUL. Its lead and continuation bytes can form
  // whole characters as well as broken ones.
  const std::string alphabet("./\\ \t\n\0a\x80\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff", 19);
  for (int round = 0; round < 5000; ++round) {
    // Lengths from 0 to 599 cover the empty name and names well past the limit.
    std::string input(random() % 600, '\0');
    for (char& c : input) {
      c = round % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    }
    std::string name = safe_download_name(input);
    expect_safe(name, input);
    // Cleaning must be stable, so that a name can pass through it again without changing.
    EXPECT_EQ(safe_download_name(name), name) << "a safe name stays as it is";
    expect_safe(numbered_download_name(name, 1 + random() % 100000), input);
  }
}

TEST(NumberedDownloadName, PutsTheNumberBeforeTheExtension) {
  struct Case {
    std::string name;
    unsigned n;
    std::string expected;
  };
  // The number's own length comes out of the stem: " (1)" takes 4 of the 244 bytes and leaves 240,
  // " (4294967295)" takes 13 and leaves 231, and " (10)" with ".tar.gz" takes 12 and leaves 232.
  // ".tar.gz" counts as one extension only with a stem before it, so "tar.gz" becomes "tar
  // (1).gz". In "version 1.0 final" the text after the dot is not taken as an extension. The input
  // is cleaned first, as "../x.txt" shows.
  const Case cases[] = {
      {"photo.jpg", 1, "photo (1).jpg"},
      {"photo", 1, "photo (1)"},
      {"photo.jpg", 12, "photo (12).jpg"},
      {"archive.tar.gz", 1, "archive (1).tar.gz"},
      {"archive.TAR.xz", 2, "archive (2).TAR.xz"},
      {"tar.gz", 1, "tar (1).gz"},
      {"notes.2024.txt", 1, "notes.2024 (1).txt"},
      {"version 1.0 final", 1, "version 1.0 final (1)"},
      {"file.", 1, "file. (1)"},
      {".profile", 3, "profile (3)"},
      {"../x.txt", 1, "x (1).txt"},
      {std::string(244, 'a'), 1, std::string(240, 'a') + " (1)"},
      {std::string(240, 'a') + ".pdf", 7, std::string(236, 'a') + " (7).pdf"},
      {std::string(237, 'a') + ".tar.gz", 10, std::string(232, 'a') + " (10).tar.gz"},
      {std::string(244, 'a'), 4294967295u, std::string(231, 'a') + " (4294967295)"},
  };
  for (const auto& c : cases) {
    std::string name = numbered_download_name(c.name, c.n);
    EXPECT_EQ(name, c.expected) << c.name << " " << c.n;
    expect_safe(name, c.name);
  }
}

TEST(NumberedDownloadName, CutsALongMultibyteStemAtACharacterBoundary) {
  std::string stem;
  // At three bytes a character, a cut made by bytes alone could fall inside one.
  for (int i = 0; i < 90; ++i) stem += "\xe2\x82\xac";  // 270 bytes
  std::string name = numbered_download_name(stem + ".jpg", 1);
  // 244 - " (1)" - ".jpg" leaves 236 bytes: 78 whole characters.
  EXPECT_EQ(name, stem.substr(0, 78 * 3) + " (1).jpg");
  expect_safe(name, stem);
}

TEST(FreeDownloadPath, TakesTheFirstNameThatIsNotThere) {
  struct Case {
    const char* what;
    std::string suggested;
    std::set<std::string> taken;
    std::string expected;
  };
  // Cut to 240 letters and ".bin" this is exactly 244 bytes. When that name is taken, " (1)" needs
  // 4 more, so the stem shrinks to 236.
  const std::string long_name = std::string(300, 'l') + ".bin";
  const std::string long_stem(240, 'l');
  const Case cases[] = {
      {"free", "photo.jpg", {}, "/d/photo.jpg"},
      {"taken", "photo.jpg", {"/d/photo.jpg"}, "/d/photo (1).jpg"},
      {"two taken", "photo.jpg", {"/d/photo.jpg", "/d/photo (1).jpg"}, "/d/photo (2).jpg"},
      {"a gap is used", "photo.jpg", {"/d/photo.jpg", "/d/photo (2).jpg"}, "/d/photo (1).jpg"},
      {"the unsafe name is never used", "../photo.jpg", {"/d/photo.jpg"}, "/d/photo (1).jpg"},
      {"nothing usable", "..", {"/d/download"}, "/d/download (1)"},
      {"archives", "a.tar.gz", {"/d/a.tar.gz", "/d/a (1).tar.gz"}, "/d/a (2).tar.gz"},
      {"long names stay short enough",
       long_name,
       {"/d/" + long_stem + ".bin"},
       "/d/" + long_stem.substr(0, 236) + " (1).bin"},
  };
  for (const auto& c : cases) {
    // Records each path the function asks about, in order.
    std::vector<std::string> asked;
    std::string path = free_download_path("/d", c.suggested, [&](const std::string& p) {
      asked.push_back(p);
      return c.taken.count(p) != 0;
    });
    EXPECT_EQ(path, c.expected) << c.what;
    // The last path asked about must be the one returned; otherwise a name could be handed out
    // without a look at whether it is taken.
    EXPECT_EQ(asked.back(), path) << c.what << ": the answer was checked";
    // The 3 bytes of "/d/" are not part of the name and do not count towards its limit.
    EXPECT_LE(path.size() - 3, kLongestDownloadName) << c.what;
  }
}

}  // namespace
}  // namespace velmora::shell
