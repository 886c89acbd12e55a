#pragma once

// The languages the user prefers, from the locale names GLib derives from the environment, in the
// two forms the engine wants: BCP 47 tags for pages and spell-checker names for dictionaries.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// `glib_names` is what g_get_language_names() returns ("de_DE.UTF-8", "de_DE", "de", "C"). The
// result holds BCP 47 tags ("de-DE", "sr-Latn-RS", "de"), best first and without duplicates; each
// bare language comes right after the last of its regional or script forms. Names that give no
// well-formed tag ("C", "POSIX", garbage) are left out; when nothing is left the result is
// {"en-US"}, so it is never empty.
std::vector<std::string> preferred_languages(const std::vector<std::string>& glib_names);

// preferred_languages() of this process's locale environment: the list the engine is given and the
// program's own texts follow.
std::vector<std::string> user_languages();

// The same languages as the spell checker names its dictionaries: "de-DE" becomes "de_DE",
// "sr-Latn-RS" becomes "sr_RS" and "de" stays "de"; duplicates are left out.
std::vector<std::string> spelling_languages(const std::vector<std::string>& tags);

// The locale modifiers that name a script, and the script subtag of each: "latin" and "Latn",
// "cyrillic" and "Cyrl". Empty for any other.
std::string_view script_of_modifier(std::string_view modifier);
std::string_view modifier_of_script(std::string_view script);

}  // namespace velmora::shell
