// The program's texts in the member's language: which catalogue a language list picks, and that a
// catalogue that lacks a text or cannot be read leaves the English text.

#include "shell/catalogue.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/gobject_ptr.h"
#include "template_msgids.h"

namespace velmora::shell {
namespace {

using Tags = std::vector<std::string>;
using Texts = std::vector<std::pair<std::string, std::string>>;

std::string read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void put_word(std::string& out, uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    int shift = big_endian ? 24 - 8 * i : 8 * i;
    out.push_back(char((value >> shift) & 0xFF));
  }
}

// A compiled catalogue as msgfmt lays it out: header, the two tables, then the NUL-ended strings.
std::string mo_file(const Texts& texts, bool big_endian = false) {
  const uint32_t count = uint32_t(texts.size());
  const uint32_t originals = 28, translations = originals + 8 * count;
  uint32_t strings = translations + 8 * count;
  std::string out, tail;
  for (uint32_t word : {0x950412deu, 0u, count, originals, translations, 0u, strings}) {
    put_word(out, word, big_endian);
  }
  std::string tables[2];
  for (int which = 0; which < 2; ++which) {
    for (const auto& text : texts) {
      const std::string& s = which == 0 ? text.first : text.second;
      put_word(tables[which], uint32_t(s.size()), big_endian);
      put_word(tables[which], strings + uint32_t(tail.size()), big_endian);
      tail += s;
      tail.push_back('\0');
    }
  }
  return out + tables[0] + tables[1] + tail;
}

class CatalogueDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    GCharPtr root(g_dir_make_tmp("velmora-catalogue-XXXXXX", nullptr));
    ASSERT_TRUE(root);
    root_ = root.get();
  }
  void TearDown() override {
    for (const auto& file : files_) g_remove(file.c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) g_rmdir(it->c_str());
    g_rmdir(root_.c_str());
  }

  void write(const std::string& name, const std::string& bytes) {
    std::string language = root_ + "/" + name, messages = language + "/LC_MESSAGES";
    ASSERT_EQ(g_mkdir_with_parents(messages.c_str(), 0700), 0);
    dirs_.push_back(language);
    dirs_.push_back(messages);
    files_.push_back(messages + "/velmora.mo");
    std::ofstream(files_.back(), std::ios::binary) << bytes;
  }

  std::string root_;
  std::vector<std::string> dirs_, files_;
};

TEST(Catalogue, TheLanguageListPicksTheCatalogue) {
  struct Case {
    const char* what;
    Tags tags;
    const char* language;
    const char* try_again;
  };
  const Case cases[] = {
      {"a German session", {"de-DE", "de"}, "de", "Erneut versuchen"},
      {"Austrian German takes German", {"de-AT", "de"}, "de", "Erneut versuchen"},
      {"a region alone still finds its language", {"de-CH"}, "de", "Erneut versuchen"},
      {"Portuguese of Brazil", {"pt-BR", "pt"}, "pt-BR", "Tentar novamente"},
      {"Portuguese of Portugal has no catalogue", {"pt-PT", "pt"}, "en", "Try again"},
      {"French", {"fr-FR", "fr"}, "fr", "Réessayer"},
      {"Spanish", {"es-ES", "es"}, "es", "Volver a intentarlo"},
      {"Italian", {"it-IT", "it"}, "it", "Riprova"},
      {"Dutch", {"nl-BE", "nl"}, "nl", "Opnieuw proberen"},
      {"Polish", {"pl-PL", "pl"}, "pl", "Spróbuj ponownie"},
      {"an unknown language falls back to English", {"ja-JP", "ja"}, "en", "Try again"},
      {"an unknown first, then a known one", {"ja-JP", "ja", "fr-CA", "fr"}, "fr", "Réessayer"},
      {"English first wins over a later German", {"en-GB", "en", "de-DE", "de"}, "en", "Try again"},
      {"a script no catalogue is written in", {"sr-Latn-RS", "sr"}, "en", "Try again"},
      {"the C locale's fallback list", {"en-US"}, "en", "Try again"},
      {"no languages at all", {}, "en", "Try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Catalogue catalogue = Catalogue::choose(c.tags, VELMORA_BUILD_LOCALEDIR);
    EXPECT_EQ(catalogue.language(), c.language);
    EXPECT_EQ(catalogue.lookup("Try again"), c.try_again);
  }
}

// Every language of po/LINGUAS translates every text of the template, keeping the host's
// placeholder and the product's name.
TEST(Catalogue, EveryBuiltCatalogueTranslatesEveryText) {
  const std::set<std::string> msgids = template_msgids();
  ASSERT_EQ(msgids.size(), 17u);
  std::istringstream linguas(read(std::string(VELMORA_SOURCE_ROOT) + "/po/LINGUAS"));
  int languages = 0;
  for (std::string name; std::getline(linguas, name);) {
    if (name.empty() || name[0] == '#') continue;
    ++languages;
    SCOPED_TRACE(name);
    std::string tag = name;
    std::replace(tag.begin(), tag.end(), '_', '-');
    Catalogue catalogue = Catalogue::choose({tag}, VELMORA_BUILD_LOCALEDIR);
    ASSERT_EQ(catalogue.language(), tag);
    for (const auto& msgid : msgids) {
      SCOPED_TRACE(msgid);
      std::string text = catalogue.lookup(msgid);
      EXPECT_NE(text, msgid);
      EXPECT_EQ(text.find("{host}") != std::string::npos,
                msgid.find("{host}") != std::string::npos);
      EXPECT_EQ(text.find("Velmora") != std::string::npos,
                msgid.find("Velmora") != std::string::npos);
    }
  }
  EXPECT_EQ(languages, 7);
}

TEST_F(CatalogueDirectory, ATextTheCatalogueLacksStaysEnglish) {
  write("de", mo_file({{"", "Content-Type: text/plain; charset=UTF-8\n"},
                       {"Try again", "Erneut versuchen"},
                       {"No connection", ""}}));
  Catalogue catalogue = Catalogue::choose({"de-DE", "de"}, root_);
  EXPECT_EQ(catalogue.language(), "de");
  EXPECT_EQ(catalogue.lookup("Try again"), "Erneut versuchen");
  // Absent, and present but untranslated (an empty msgstr), both give the English text.
  EXPECT_EQ(catalogue.lookup("Something went wrong"), "Something went wrong");
  EXPECT_EQ(catalogue.lookup("No connection"), "No connection");
  // The header is no text anybody asks for.
  EXPECT_EQ(catalogue.lookup(""), "");
}

TEST_F(CatalogueDirectory, ADamagedCatalogueGivesEnglish) {
  const std::string good = mo_file({{"Try again", "Erneut versuchen"}});
  auto with = [&](size_t offset, std::string bytes) {
    std::string out = good;
    out.replace(offset, bytes.size(), bytes);
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text, not a catalogue", "msgid \"Try again\"\nmsgstr \"Erneut versuchen\"\n"},
      {"cut off in its strings", good.substr(0, good.size() - 4)},
      {"cut off in its header", good.substr(0, 10)},
      {"another format's magic", with(0, "\x01\x02\x03\x04")},
      {"an unknown major revision", with(4, std::string("\x00\x00\x02\x00", 4))},
      {"more entries than the file holds", with(8, "\xff\xff\xff\x0f")},
      {"a table past the end", with(12, std::string("\xff\xff\x00\x00", 4))},
      {"a string past the end", with(32, std::string("\x00\xff\x00\x00", 4))},
      {"a string's length past the end", with(28, std::string("\xff\xff\xff\xff", 4))},
      {"a string without its NUL", with(good.size() - 1, "!")},
      {"a translation that is not UTF-8", with(good.size() - 3, "\xff")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Catalogue::parse(c.bytes, "de"));
    write("de", c.bytes);
    Catalogue catalogue = Catalogue::choose({"de-DE", "de"}, root_);
    EXPECT_EQ(catalogue.language(), "en");
    EXPECT_EQ(catalogue.lookup("Try again"), "Try again");
  }
  // A file past the size bound is not read at all, whatever it holds.
  write("de", good + std::string(1 << 20, '\0'));
  EXPECT_EQ(Catalogue::choose({"de"}, root_).language(), "en");
  // The undamaged file and a big-endian one, as msgfmt writes on such machines, are read.
  EXPECT_EQ(Catalogue::parse(good, "de")->lookup("Try again"), "Erneut versuchen");
  auto big = Catalogue::parse(mo_file({{"Try again", "Erneut versuchen"}}, true), "de");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->lookup("Try again"), "Erneut versuchen");
}

// The German catalogue as built, with an entry of two plural forms added as a translator writes
// it, compiled by msgfmt: the catalogue is still read whole, and the singular is the entry's text.
TEST_F(CatalogueDirectory, APluralEntryLeavesTheCatalogueReadable) {
  std::string po = read(std::string(VELMORA_SOURCE_ROOT) + "/po/de.po") +
                   "\nmsgid \"One new message\"\nmsgid_plural \"{count} new messages\"\n"
                   "msgstr[0] \"Eine neue Nachricht\"\nmsgstr[1] \"{count} neue Nachrichten\"\n";
  std::string source = root_ + "/de.po", compiled = root_ + "/de.mo";
  std::ofstream(source, std::ios::binary) << po;
  files_.push_back(source);
  files_.push_back(compiled);
  const char* argv[] = {"msgfmt", "--check", "-o", compiled.c_str(), source.c_str(), nullptr};
  int status = -1;
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                           nullptr, nullptr, nullptr, &status, &error))
      << error->message;
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
  const std::string mo = read(compiled);
  // The entry is there with its forms NUL-separated, as the reader meets it.
  ASSERT_NE(mo.find(std::string("Eine neue Nachricht\0{count} neue Nachrichten", 44)),
            std::string::npos);
  write("de", mo);
  Catalogue catalogue = Catalogue::choose({"de-DE", "de"}, root_);
  EXPECT_EQ(catalogue.language(), "de");
  EXPECT_EQ(catalogue.lookup("No connection"), "Keine Verbindung");
  EXPECT_EQ(catalogue.lookup("Try again"), "Erneut versuchen");
  EXPECT_EQ(catalogue.lookup("One new message"), "Eine neue Nachricht");
}

// Each plural form is checked on its own: one that is not UTF-8 still makes the file no catalogue.
TEST(Catalogue, EveryPluralFormMustBeUtf8) {
  const std::string original("One new message\0{count} new messages", 36);
  struct Case {
    const char* what;
    std::string translation;
    bool read;
  };
  const Case cases[] = {
      {"two good forms", std::string("Eine neue Nachricht\0{count} neue Nachrichten", 44), true},
      {"an empty plural form", std::string("Eine neue Nachricht\0", 20), true},
      {"a broken second form", std::string("Eine neue Nachricht\0\xff", 21), false},
      {"a broken first form", std::string("Eine \xc3\0{count}", 14), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto catalogue = Catalogue::parse(
        mo_file({{"Try again", "Erneut versuchen"}, {original, c.translation}}), "de");
    ASSERT_EQ(catalogue.has_value(), c.read);
    if (catalogue) {
      EXPECT_EQ(catalogue->lookup("Try again"), "Erneut versuchen");
    }
  }
}

TEST_F(CatalogueDirectory, ADamagedRegionalCatalogueLeavesTheLanguagesOwn) {
  write("de_AT", "damaged");
  write("de", mo_file({{"Try again", "Erneut versuchen"}}));
  Catalogue catalogue = Catalogue::choose({"de-AT", "de"}, root_);
  EXPECT_EQ(catalogue.language(), "de");
  EXPECT_EQ(catalogue.lookup("Try again"), "Erneut versuchen");
}

TEST_F(CatalogueDirectory, AScriptsCatalogueIsFoundByItsLocaleModifier) {
  write("sr", mo_file({{"Try again", "Покушај поново"}}));
  write("sr@latin", mo_file({{"Try again", "Pokušaj ponovo"}}));
  Catalogue latin = Catalogue::choose({"sr-Latn-RS", "sr-Latn", "sr"}, root_);
  EXPECT_EQ(latin.language(), "sr-Latn");
  EXPECT_EQ(latin.lookup("Try again"), "Pokušaj ponovo");
  EXPECT_EQ(Catalogue::choose({"sr-RS", "sr"}, root_).lookup("Try again"), "Покушај поново");
}

// The build tree's program reads the build tree's catalogues; an installed one those beside it,
// wherever its prefix is: the package's /usr, an unpacked package's root, an install's --prefix.
TEST(CatalogueLocation, TheProgramFindsTheCataloguesOfItsOwnPrefix) {
  const CatalogueLayout layout{.build_tree = "/src/build-test",
                               .build_catalogues = "/src/build-test/locale",
                               .bindir = "bin",
                               .localedir = "share/locale",
                               .configured = "/usr/local/share/locale"};
  struct Case {
    const char* program;
    const char* expected;
  };
  const Case cases[] = {
      {"/src/build-test/app/velmora", "/src/build-test/locale"},
      {"/usr/bin/velmora", "/usr/share/locale"},
      {"/tmp/root.x/usr/bin/velmora", "/tmp/root.x/usr/share/locale"},
      {"/home/m/.local/bin/velmora", "/home/m/.local/share/locale"},
      {"/bin/velmora", "/share/locale"},  // the prefix "/"
      // A sibling sharing the build tree's name is an installed program like any other.
      {"/src/build-test2/bin/velmora", "/src/build-test2/share/locale"},
      {"/src/build-test", "/usr/local/share/locale"},
      // No bindir around it: the configured place.
      {"/opt/velmora/velmora", "/usr/local/share/locale"},
      {"/opt/xbin/velmora", "/usr/local/share/locale"},
      {"velmora", "/usr/local/share/locale"},
      {"", "/usr/local/share/locale"},  // the program's own path could not be read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(catalogue_directory(c.program, layout), c.expected);
  }
  // A bindir of several parts, and a localedir given as an absolute path, which is used as it is.
  CatalogueLayout deep = layout;
  deep.bindir = "lib/velmora/bin/";
  EXPECT_EQ(catalogue_directory("/opt/v/lib/velmora/bin/velmora", deep), "/opt/v/share/locale");
  EXPECT_EQ(catalogue_directory("/opt/v/bin/velmora", deep), "/usr/local/share/locale");
  CatalogueLayout absolute = layout;
  absolute.localedir = "/var/lib/locale";
  EXPECT_EQ(catalogue_directory("/usr/bin/velmora", absolute), "/var/lib/locale");
}

}  // namespace
}  // namespace velmora::shell
