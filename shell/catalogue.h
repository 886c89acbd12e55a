#pragma once

// The program's own texts in the member's language: gettext catalogues (po/, compiled to
// <directory>/<name>/LC_MESSAGES/velmora.mo), chosen by the languages the engine is given. English,
// the texts as written in the code, is what a text without a translation shows.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

inline constexpr std::string_view kTextDomain = "velmora";

class Catalogue {
 public:
  // English: every text stays as it is.
  Catalogue() = default;

  // The texts of a compiled catalogue (the .mo format), for the language tag `language`; nothing
  // when the bytes are not a whole, well-formed catalogue of UTF-8 texts.
  static std::optional<Catalogue> parse(std::string_view mo, std::string language);

  // The first of `tags` (BCP 47, best first: "de-AT", "de", "pt-BR") that has a readable catalogue
  // in `directory`, by its language and region ("pt_BR") or its language alone ("de"); English as
  // soon as a tag is English or when none has one. A catalogue that cannot be read counts as none.
  static Catalogue choose(const std::vector<std::string>& tags, const std::string& directory);

  // The translation of `english`, or `english` itself when the catalogue has none.
  std::string lookup(std::string_view english) const;

  // The tag of the texts' language, for a document's `lang`: "en", "de", "pt-BR".
  const std::string& language() const { return language_; }

 private:
  std::string language_ = "en";
  std::map<std::string, std::string, std::less<>> texts_;
};

// Where a program finds its catalogues, as the build set them out.
struct CatalogueLayout {
  std::string_view build_tree;        // a program inside it is the build tree's own
  std::string_view build_catalogues;  // that program's catalogues
  std::string_view bindir;            // where an install puts the program, under its prefix: "bin"
  std::string_view localedir;         // and the catalogues: "share/locale"
  std::string_view configured;        // <configured prefix>/<localedir>, for a program elsewhere
};

// Where the catalogues are for the program at `program` (its resolved path): the build tree's own
// for a program inside the build tree (the tests run that one); for an installed one, those of the
// prefix it was installed into, whatever that prefix is (<prefix>/bin/velmora reads
// <prefix>/share/locale: the package, an install with another prefix and an unpacked package
// alike); the configured prefix's when the program lies in no bindir.
std::string catalogue_directory(std::string_view program, const CatalogueLayout& layout);

// The catalogue of the first of `languages` (best first) that this program's installation has
// (catalogue_directory), or English.
Catalogue installed_catalogue(const std::vector<std::string>& languages);

}  // namespace velmora::shell
