// The user's languages, from the names GLib derives from the locale environment.

#include "shell/languages.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace velmora::shell {
namespace {

using Names = std::vector<std::string>;

// A name loses its codeset, its underscore becomes a hyphen, and a latin or cyrillic modifier
// becomes a script subtag between language and region; another modifier, such as euro, is dropped.
// C and POSIX give no tag, and a list that ends up without tags becomes en-US. For de_DE.UTF-8,
// de_DE, de.UTF-8, de, C, the first two both give de-DE and the next two de, so the result is
// de-DE, de.
TEST(PreferredLanguages, TurnsGlibLocaleNamesIntoTags) {
  struct Case {
    const char* what;
    Names glib_names;
    Names expected;
  };
  // Made of letters alone, so its length is what rules it out; the eight letters of filipino are
  // still accepted.
  const std::string long_value(300, 'a');
  const Case cases[] = {
      {"LANG=de_DE.UTF-8", {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
      {"a modifier without a script",
       {"pt_BR@euro", "pt_BR", "pt@euro", "pt", "C"},
       {"pt-BR", "pt"}},
      {"the latin script",
       {"sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"},
       {"sr-Latn-RS", "sr-RS", "sr-Latn", "sr"}},
      {"the cyrillic script",
       {"uz_UZ@cyrillic", "uz_UZ", "uz@cyrillic", "uz", "C"},
       {"uz-Cyrl-UZ", "uz-UZ", "uz-Cyrl", "uz"}},
      {"a bare language", {"fr", "C"}, {"fr"}},
      {"LANGUAGE=fr:en", {"fr", "en", "C"}, {"fr", "en"}},
      {"the C locale", {"C.UTF-8", "C"}, {"en-US"}},
      {"POSIX", {"POSIX"}, {"en-US"}},
      {"nothing", {}, {"en-US"}},
      {"empty names", {"", ""}, {"en-US"}},
      {"a path", {"../../x", "C"}, {"en-US"}},
      {"a 300-character value", {long_value, "C"}, {"en-US"}},
      {"garbage around a good name",
       {"de_DE/../x", "de_DE.UTF-8", "d", "de_D", "de_DEU", "de_DE_AT", "de.", "de@", "C"},
       {"de-DE", "de"}},
      {"a numeric region and a long language",
       {"es_419", "es", "filipino", "C"},
       {"es-419", "es", "filipino"}},
      {"case is normalised", {"DE_de.utf8", "De", "C"}, {"de-DE", "de"}},
      {"the bare language is added", {"de_DE", "de_AT"}, {"de-DE", "de-AT", "de"}},
      {"GLib's order for LANGUAGE=de_DE:de_AT",
       {"de_DE", "de", "de_AT", "de", "C"},
       {"de-DE", "de-AT", "de"}},
      {"the bare language follows the last form of its language only",
       {"fr_FR", "fr", "de_DE", "de", "fr_CA", "fr", "C"},
       {"fr-FR", "de-DE", "de", "fr-CA", "fr"}},
      {"duplicates after normalising",
       {"en_GB.UTF-8", "en_GB.ISO-8859-1", "en_gb", "en", "C"},
       {"en-GB", "en"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferred_languages(c.glib_names), c.expected) << c.what;
  }
}

TEST(PreferredLanguages, EveryResultIsANonEmptyListOfDistinctTags) {
  // The explicit length 5 keeps the embedded NUL and what follows it; built from the bare literal,
  // the string would end at "de".
  const Names hostile[] = {
      {"\xff\xfe", "de_DE\n", "de DE", "-", "_", "@", ".", "C", "POSIX"},
      {std::string(1000, '_'), std::string("de\0DE", 5), "de_DE@latin@x"},
      {"en_US", "en_US", "en", "en_US"},
  };
  for (const auto& names : hostile) {
    Names tags = preferred_languages(names);
    // The loops below check nothing on an empty list, so emptiness has to fail first.
    ASSERT_FALSE(tags.empty());
    for (size_t i = 0; i < tags.size(); ++i) {
      const std::string& tag = tags[i];
      EXPECT_FALSE(tag.empty());
      for (char ch : tag) EXPECT_TRUE(g_ascii_isalnum(ch) || ch == '-') << tag;
      // Comparing each tag with the later ones covers every pair once.
      for (size_t j = i + 1; j < tags.size(); ++j) EXPECT_NE(tag, tags[j]);
    }
  }
}

TEST(SpellingLanguages, UsesTheDictionaryNames) {
  struct Case {
    Names tags;
    Names expected;
  };
  // Tags with a script subtag are left out and the others get an underscore for their hyphen: of
  // the four Serbian tags, sr_RS and sr remain. An empty list stays empty here, with no en-US put
  // in.
  const Case cases[] = {
      {{"de-DE", "de"}, {"de_DE", "de"}},
      {{"sr-Latn-RS", "sr-RS", "sr-Latn", "sr"}, {"sr_RS", "sr"}},
      {{"es-419", "es"}, {"es_419", "es"}},
      {{"en-US"}, {"en_US"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spelling_languages(c.tags), c.expected) << ::testing::PrintToString(c.tags);
  }
}

// Sets the locale variables for one test and puts the previous values back afterwards.
class LocaleEnvironment : public ::testing::Test {
 protected:
  // The order is shared: saved_ and the values array in set() are matched to these names by index.
  static constexpr const char* kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // The value is copied because a later setenv may invalidate the pointer from getenv. An
      // empty optional marks a variable that was unset, as distinct from one set to an empty
      // string.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Runs after a failed assertion too, so changed variables do not leak into later tests.
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
  }
  // Unset values are given as nullptr.
  static void set(const char* language, const char* all, const char* messages, const char* lang) {
    // Must list the parameters in the order of kVariables.
    const char* values[] = {language, all, messages, lang};
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      if (values[i]) {
        setenv(kVariables[i], values[i], 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
  }
  // The array belongs to GLib and ends with a null pointer; the names are copied out and nothing
  // is freed.
  static Names glib_names() {
    Names names;
    for (const char* const* name = g_get_language_names(); *name; ++name) names.push_back(*name);
    return names;
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleEnvironment, FollowsWhatGlibReadsFromTheEnvironment) {
  struct Case {
    const char* language;
    const char* all;
    const char* messages;
    const char* lang;
    Names expected;
  };
  // LANGUAGE wins over LC_ALL, then LC_MESSAGES, then LANG. With LC_ALL=pt_BR.UTF-8,
  // LC_MESSAGES=de_DE and LANG=fr_FR, only the Portuguese names are used.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de-DE", "de"}},
      // GLib lists the script form before the region form here.
      {nullptr, nullptr, nullptr, "sr_RS@latin", {"sr-Latn-RS", "sr-Latn", "sr-RS", "sr"}},
      {"fr:en", nullptr, nullptr, "de_DE.UTF-8", {"fr", "en"}},
      {"de_DE:de_AT", nullptr, nullptr, nullptr, {"de-DE", "de-AT", "de"}},
      {nullptr, "pt_BR.UTF-8", "de_DE", "fr_FR", {"pt-BR", "pt"}},
      {nullptr, nullptr, "it_IT", "fr_FR", {"it-IT", "it"}},
      {nullptr, nullptr, nullptr, "C.UTF-8", {"en-US"}},
      {nullptr, nullptr, nullptr, nullptr, {"en-US"}},
  };
  // Each row sets or clears the four variables, so nothing carries over from the row before.
  for (const auto& c : cases) {
    set(c.language, c.all, c.messages, c.lang);
    Names names = glib_names();
    EXPECT_EQ(preferred_languages(names), c.expected) << ::testing::PrintToString(names);
  }
}

}  // namespace
}  // namespace velmora::shell
