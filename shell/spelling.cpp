#include "shell/spelling.h"

#include <enchant.h>

#include <string>
#include <vector>

#include "base/gobject_ptr.h"
#include "shell/languages.h"

namespace velmora::shell {

namespace {

std::vector<const char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<const char*> out;
  for (const auto& s : strings) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

// Asked of the same library the engine's checker uses, so a language it is given always has a
// dictionary and nothing warns about a missing one.
std::vector<std::string> with_dictionaries(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  GPtr<EnchantBroker, enchant_broker_free> broker(enchant_broker_init());
  if (!broker) return out;
  for (const auto& language : languages) {
    if (enchant_broker_dict_exists(broker.get(), language.c_str()) != 0) out.push_back(language);
  }
  return out;
}

}  // namespace

void apply_user_languages(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    names.emplace_back(*name);
  }
  std::vector<std::string> tags = preferred_languages(names);
  webkit_web_context_set_preferred_languages(context, c_strings(tags).data());

  std::vector<std::string> spelling = with_dictionaries(spelling_languages(tags));
  if (spelling.empty()) return;
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, c_strings(spelling).data());
}

}  // namespace velmora::shell
