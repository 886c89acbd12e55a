#include "shell/catalogue.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/gobject_ptr.h"
#include "base/text.h"
#include "shell/languages.h"

// The catalogues are gettext's compiled .mo files, read here rather than through libintl's
// dgettext: that answers only under a locale the C library has generated (many machines have only
// C.UTF-8, and a German session on such a machine still wants German), and it picks the language
// from LANGUAGE and LC_MESSAGES by its own rules, where these texts must follow the very list the
// engine is given. The format is small, fixed and documented, and only the plain texts are used.

namespace velmora::shell {

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
// Ours are a few kilobytes; anything much larger is no catalogue of this program.
constexpr std::streamsize kLargestFile = 1 << 20;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool start() {
    auto magic = raw(0);
    if (!magic || (*magic != kMagic && *magic != kMagicSwapped)) return false;
    swapped_ = *magic == kMagicSwapped;
    return true;
  }

  std::optional<uint32_t> word(size_t offset) const {
    auto value = raw(offset);
    if (value && swapped_) return GUINT32_SWAP_LE_BE(*value);
    return value;
  }

  // The string of table entry `index` of the table at `table`: its length, then its offset; the
  // text is followed by a NUL that its length does not count.
  std::optional<std::string_view> string(uint32_t table, uint32_t index) const {
    size_t entry = size_t(table) + size_t(index) * 8;
    auto length = word(entry);
    auto offset = word(entry + 4);
    if (!length || !offset) return std::nullopt;
    if (size_t(*offset) > bytes_.size() || size_t(*length) >= bytes_.size() - *offset ||
        bytes_[size_t(*offset) + *length] != '\0') {
      return std::nullopt;
    }
    return bytes_.substr(*offset, *length);
  }

 private:
  std::optional<uint32_t> raw(size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
    uint32_t value;
    std::memcpy(&value, bytes_.data() + offset, 4);
    return value;
  }

  std::string_view bytes_;
  bool swapped_ = false;
};

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // Read as it comes, so a catalogue of a few kilobytes costs a few kilobytes.
  std::string bytes;
  char chunk[16 * 1024];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.append(chunk, size_t(file.gcount()));
    if (bytes.size() > size_t(kLargestFile)) return std::nullopt;
  }
  if (file.bad()) return std::nullopt;
  return bytes;
}

// A plural entry holds its forms one after another, each ended by a NUL (the last by the string's
// own): each form must be UTF-8, and a NUL is no fault.
bool valid_texts(std::string_view texts) {
  for (size_t start = 0;;) {
    size_t end = std::min(texts.find('\0', start), texts.size());
    if (!g_utf8_validate(texts.data() + start, gssize(end - start), nullptr)) return false;
    if (end == texts.size()) return true;
    start = end + 1;
  }
}

struct CatalogueName {
  std::string directory;  // gettext's name: "pt_BR", "de", "sr@latin"
  std::string tag;        // the document's: "pt-BR", "de", "sr-Latn"
};

// The catalogue names a tag may be found under, most specific first, as gettext looks for a
// locale's: language_REGION, then the language. A script is gettext's modifier and never dropped,
// so a Latin-script reader is not given a catalogue of another script.
std::vector<CatalogueName> catalogue_names(std::string_view tag) {
  std::vector<std::string_view> subtags;
  for (size_t start = 0;;) {
    size_t dash = tag.find('-', start);
    subtags.push_back(tag.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  std::string language = ascii_lower(subtags[0]);
  std::string script, modifier, region;
  for (size_t i = 1; i < subtags.size(); ++i) {
    std::string_view subtag = subtags[i];
    if (subtag.size() == 4 && script.empty() && region.empty()) {
      script = ascii_lower(subtag);
      script[0] = g_ascii_toupper(script[0]);
      if (auto name = modifier_of_script(script); !name.empty()) modifier = "@" + std::string(name);
    } else if (subtag.size() == 2 && region.empty()) {
      region = ascii_upper(subtag);
    }
  }
  if (!script.empty() && modifier.empty()) return {};
  std::string tag_script = script.empty() ? "" : "-" + script;
  std::vector<CatalogueName> names;
  if (!region.empty()) {
    names.push_back({language + "_" + region + modifier, language + tag_script + "-" + region});
  }
  names.push_back({language + modifier, language + tag_script});
  return names;
}

}  // namespace

std::optional<Catalogue> Catalogue::parse(std::string_view mo, std::string language) {
  Reader reader(mo);
  if (!reader.start()) return std::nullopt;
  auto revision = reader.word(4);
  auto count = reader.word(8);
  auto originals = reader.word(12);
  auto translations = reader.word(16);
  // Revisions 0 and 1 share the tables read here; a later major revision may not.
  if (!revision || (*revision >> 16) > 1 || !count || !originals || !translations) {
    return std::nullopt;
  }
  if (*count > mo.size() / 16) return std::nullopt;
  Catalogue catalogue;
  catalogue.language_ = std::move(language);
  for (uint32_t i = 0; i < *count; ++i) {
    auto original = reader.string(*originals, i);
    auto translation = reader.string(*translations, i);
    if (!original || !translation) return std::nullopt;
    if (!valid_texts(*original) || !valid_texts(*translation)) return std::nullopt;
    // The header (an empty original) and texts with a context (after \x04) are nothing this
    // program asks for; of plural forms (NUL-separated), the singular is the text.
    std::string_view key = original->substr(0, original->find('\0'));
    std::string_view text = translation->substr(0, translation->find('\0'));
    if (key.empty() || key.find('\x04') != std::string_view::npos || text.empty()) continue;
    catalogue.texts_.emplace(key, text);
  }
  return catalogue;
}

Catalogue Catalogue::choose(const std::vector<std::string>& tags, const std::string& directory) {
  for (const auto& tag : tags) {
    if (tag.empty()) continue;
    // English is the texts themselves, and a later language in the list is liked less.
    if (std::string lowered = ascii_lower(tag); lowered == "en" || lowered.starts_with("en-")) {
      return Catalogue();
    }
    for (const auto& name : catalogue_names(tag)) {
      GCharPtr path(g_build_filename(directory.c_str(), name.directory.c_str(), "LC_MESSAGES",
                                     (std::string(kTextDomain) + ".mo").c_str(), nullptr));
      auto bytes = read_small_file(path.get());
      if (!bytes) continue;
      if (auto catalogue = parse(*bytes, name.tag)) return std::move(*catalogue);
    }
  }
  return Catalogue();
}

std::string Catalogue::lookup(std::string_view english) const {
  if (auto it = texts_.find(english); it != texts_.end()) return it->second;
  return std::string(english);
}

std::string catalogue_directory(std::string_view program, const CatalogueLayout& layout) {
  std::string_view tree = layout.build_tree;
  if (!tree.empty() && program.size() > tree.size() && program.starts_with(tree) &&
      (tree.back() == '/' || program[tree.size()] == '/')) {
    return std::string(layout.build_catalogues);
  }
  // An absolute locale directory is the same for every prefix.
  if (layout.localedir.starts_with('/')) return std::string(layout.localedir);
  // The prefix is what lies before /<bindir>/<name>.
  std::string_view bindir = layout.bindir;
  while (bindir.ends_with('/')) bindir.remove_suffix(1);
  if (!program.starts_with('/') || bindir.empty() || bindir.starts_with('/')) {
    return std::string(layout.configured);
  }
  std::string_view directory = program.substr(0, program.rfind('/'));
  if (directory.size() <= bindir.size() || !directory.ends_with(bindir) ||
      directory[directory.size() - bindir.size() - 1] != '/') {
    return std::string(layout.configured);
  }
  std::string_view prefix = directory.substr(0, directory.size() - bindir.size() - 1);
  return std::string(prefix) + "/" + std::string(layout.localedir);
}

Catalogue installed_catalogue(const std::vector<std::string>& languages) {
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  std::string directory = catalogue_directory(program ? program.get() : "",
                                              {.build_tree = VELMORA_BUILD_DIR,
                                               .build_catalogues = VELMORA_BUILD_LOCALEDIR,
                                               .bindir = VELMORA_INSTALL_BINDIR,
                                               .localedir = VELMORA_INSTALL_LOCALEDIR,
                                               .configured = VELMORA_LOCALEDIR});
  return Catalogue::choose(languages, directory);
}

}  // namespace velmora::shell
