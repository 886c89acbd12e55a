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

constexpr guint kSpellingDelayMs = 1000;

struct SpellingSetUp {
  GObjectPtr<WebKitWebContext> context;
  std::vector<std::string> languages;
};

}  // namespace

void apply_user_languages(WebKitWebContext* context) {
  std::vector<std::string> tags = user_languages();
  webkit_web_context_set_preferred_languages(context, c_strings(tags).data());

  // The engine loads the dictionaries on the main thread, tens of milliseconds of it; a second
  // after start the first page has had the main thread for its load, and nobody types before.
  auto* held = new SpellingSetUp{share_gobject(context), spelling_languages(tags)};
  g_timeout_add_full(
      G_PRIORITY_LOW, kSpellingDelayMs,
      [](gpointer data) -> gboolean {
        auto* setup = static_cast<SpellingSetUp*>(data);
        std::vector<std::string> spelling = with_dictionaries(setup->languages);
        if (!spelling.empty()) {
          webkit_web_context_set_spell_checking_enabled(setup->context.get(), TRUE);
          webkit_web_context_set_spell_checking_languages(setup->context.get(),
                                                          c_strings(spelling).data());
        }
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<SpellingSetUp*>(data); });
}

}  // namespace velmora::shell
