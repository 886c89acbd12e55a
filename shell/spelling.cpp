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

constexpr char kPendingSpelling[] = "velmora-pending-spelling";

// The languages a context checks once a page of it first lets the member type.
struct PendingSpelling {
  std::vector<std::string> languages;
};

struct SpellingSetUp {
  GObjectPtr<WebKitWebContext> context;
  std::vector<std::string> languages;
};

gboolean set_up_spelling(gpointer data) {
  auto* setup = static_cast<SpellingSetUp*>(data);
  std::vector<std::string> spelling = with_dictionaries(setup->languages);
  if (!spelling.empty()) {
    webkit_web_context_set_spell_checking_enabled(setup->context.get(), TRUE);
    webkit_web_context_set_spell_checking_languages(setup->context.get(),
                                                    c_strings(spelling).data());
  }
  return G_SOURCE_REMOVE;
}

// The engine hands an input method the hints of each editable element that takes the focus;
// checking wanted there means the member is about to type where spelling counts.
void on_input_hints(GObject* input_method, GParamSpec*, gpointer context) {
  WebKitInputHints hints =
      webkit_input_method_context_get_input_hints(WEBKIT_INPUT_METHOD_CONTEXT(input_method));
  if ((hints & WEBKIT_INPUT_HINT_SPELLCHECK) == 0) return;
  g_signal_handlers_disconnect_by_func(input_method, reinterpret_cast<gpointer>(on_input_hints),
                                       context);
  // Another web view of the context may have been first.
  auto* pending =
      static_cast<PendingSpelling*>(g_object_steal_data(G_OBJECT(context), kPendingSpelling));
  if (pending == nullptr) return;
  // The engine loads the dictionaries on the main thread, tens of milliseconds per language:
  // done once the focus has been dealt with, before the first key arrives.
  auto* setup = new SpellingSetUp{share_gobject(static_cast<WebKitWebContext*>(context)),
                                  std::move(pending->languages)};
  delete pending;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, set_up_spelling, setup,
                  [](gpointer data) { delete static_cast<SpellingSetUp*>(data); });
}

}  // namespace

void apply_user_languages(WebKitWebContext* context) {
  std::vector<std::string> tags = user_languages();
  webkit_web_context_set_preferred_languages(context, c_strings(tags).data());

  // The checker and its dictionaries (about 10 MB) wait until a page first lets the member type:
  // most sessions only read.
  g_object_set_data_full(G_OBJECT(context), kPendingSpelling,
                         new PendingSpelling{spelling_languages(tags)},
                         [](gpointer data) { delete static_cast<PendingSpelling*>(data); });
}

void check_spelling_from_first_edit(WebKitWebView* view) {
  WebKitInputMethodContext* input_method = webkit_web_view_get_input_method_context(view);
  if (input_method == nullptr) return;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // A later view of a context whose spelling is already set up has nothing to wait for.
  if (g_object_get_data(G_OBJECT(context), kPendingSpelling) == nullptr) return;
  // The context outlives its web views, and the handler goes with the view's input method.
  g_signal_connect(input_method, "notify::input-hints", G_CALLBACK(on_input_hints), context);
}

}  // namespace velmora::shell
