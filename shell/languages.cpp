#include "shell/languages.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace velmora::shell {

namespace {

// Longer values than this are no locale name anyone sets; they are refused before parsing.
constexpr size_t kLongestName = 128;

bool all_of(std::string_view text, gboolean (*test)(gchar)) {
  return std::all_of(text.begin(), text.end(), [test](char c) { return test(c) != FALSE; });
}

gboolean is_alpha(gchar c) { return g_ascii_isalpha(c); }
gboolean is_digit(gchar c) { return g_ascii_isdigit(c); }
gboolean is_name_char(gchar c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; }

bool is_language(std::string_view text) {
  return ((text.size() >= 2 && text.size() <= 3) || (text.size() >= 5 && text.size() <= 8)) &&
         all_of(text, is_alpha);
}

bool is_region(std::string_view text) {
  return (text.size() == 2 && all_of(text, is_alpha)) ||
         (text.size() == 3 && all_of(text, is_digit));
}

struct Tag {
  std::string language;
  std::string script;
  std::string region;

  std::string text() const {
    std::string out = language;
    if (!script.empty()) out += "-" + script;
    if (!region.empty()) out += "-" + region;
    return out;
  }
};

// language[_REGION][.codeset][@modifier], the form of POSIX locale names.
std::optional<Tag> parse_locale_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return std::nullopt;
  Tag tag;
  if (auto at = name.find('@'); at != std::string_view::npos) {
    std::string_view modifier = name.substr(at + 1);
    if (modifier.empty() || !all_of(modifier, is_name_char)) return std::nullopt;
    // Only the script modifiers say something a tag can carry; "@euro" and the like do not.
    tag.script = script_of_modifier(modifier);
    name = name.substr(0, at);
  }
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    std::string_view codeset = name.substr(dot + 1);
    if (codeset.empty() || !all_of(codeset, is_name_char)) return std::nullopt;
    name = name.substr(0, dot);
  }
  std::string_view language = name;
  std::string_view region;
  if (auto underscore = name.find('_'); underscore != std::string_view::npos) {
    language = name.substr(0, underscore);
    region = name.substr(underscore + 1);
    if (!is_region(region)) return std::nullopt;
  }
  // "C" and "POSIX" name no language: one is too short for a tag and the other is refused here.
  tag.language = ascii_lower(language);
  if (!is_language(language) || tag.language == "posix") return std::nullopt;
  tag.region = ascii_upper(region);
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages(const std::vector<std::string>& glib_names) {
  std::vector<Tag> tags;
  auto seen = [&tags](const Tag& tag) {
    return std::any_of(tags.begin(), tags.end(),
                       [&tag](const Tag& other) { return other.text() == tag.text(); });
  };
  for (const auto& name : glib_names) {
    auto tag = parse_locale_name(name);
    if (tag && !seen(*tag)) tags.push_back(std::move(*tag));
  }

  // A bare language is a fallback for all of its forms, so it goes after the last of them; one
  // that has no other form keeps its place.
  std::vector<std::string> out;
  auto has = [&out](const std::string& text) {
    return std::find(out.begin(), out.end(), text) != out.end();
  };
  for (size_t i = 0; i < tags.size(); ++i) {
    const Tag& tag = tags[i];
    bool bare = tag.script.empty() && tag.region.empty();
    auto same_language_later = [&](const Tag& other) {
      return other.language == tag.language && (!other.script.empty() || !other.region.empty());
    };
    bool form_follows = std::any_of(tags.begin() + static_cast<std::ptrdiff_t>(i) + 1, tags.end(),
                                    same_language_later);
    if (bare) {
      if (!form_follows && !has(tag.language)) out.push_back(tag.language);
      continue;
    }
    out.push_back(tag.text());
    if (!form_follows && !has(tag.language)) out.push_back(tag.language);
  }
  if (out.empty()) out.push_back("en-US");
  return out;
}

std::vector<std::string> user_languages() {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    names.emplace_back(*name);
  }
  return preferred_languages(names);
}

std::vector<std::string> spelling_languages(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    std::string_view rest = tag;
    auto dash = rest.find('-');
    std::string name(rest.substr(0, dash));
    if (name.empty()) continue;
    // Dictionaries are named by language and region only; a script subtag is left out.
    while (dash != std::string_view::npos) {
      rest = rest.substr(dash + 1);
      dash = rest.find('-');
      std::string_view subtag = rest.substr(0, dash);
      if (is_region(subtag)) {
        name += "_" + std::string(subtag);
        break;
      }
    }
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

namespace {
struct ScriptModifier {
  std::string_view modifier;
  std::string_view script;
};
constexpr ScriptModifier kScriptModifiers[] = {{"latin", "Latn"}, {"cyrillic", "Cyrl"}};
}  // namespace

std::string_view script_of_modifier(std::string_view modifier) {
  for (const auto& entry : kScriptModifiers) {
    if (entry.modifier == modifier) return entry.script;
  }
  return {};
}

std::string_view modifier_of_script(std::string_view script) {
  for (const auto& entry : kScriptModifiers) {
    if (entry.script == script) return entry.modifier;
  }
  return {};
}

}  // namespace velmora::shell
