#include "shell/spelling.h"

#include <enchant.h>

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

void set_preferred_languages(WebKitWebContext* context, const std::vector<std::string>& tags) {
  webkit_web_context_set_preferred_languages(context, c_strings(tags).data());
}

SpellingWait::SpellingWait(WebKitWebContext* context, std::vector<std::string> languages)
    : context_(context), languages_(std::move(languages)) {}

SpellingWait::~SpellingWait() { g_clear_handle_id(&idle_, g_source_remove); }

void SpellingWait::start() {
  if (!pending_) return;  // another web view of the context was first
  pending_ = false;
  // The engine loads the dictionaries on the main thread, tens of milliseconds per language.
  idle_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, set_up, this, nullptr);
}

gboolean SpellingWait::set_up(gpointer self) {
  auto* wait = static_cast<SpellingWait*>(self);
  wait->idle_ = 0;
  std::vector<std::string> spelling = with_dictionaries(wait->languages_);
  if (!spelling.empty()) {
    webkit_web_context_set_spell_checking_enabled(wait->context_, TRUE);
    webkit_web_context_set_spell_checking_languages(wait->context_, c_strings(spelling).data());
  }
  return G_SOURCE_REMOVE;
}

SpellingFocus::SpellingFocus(WebKitWebView* view, SpellingWait& wait) : wait_(wait) {
  // A later view of a context whose spelling is already set up has nothing to wait for.
  if (!wait_.pending()) return;
  WebKitInputMethodContext* input_method = webkit_web_view_get_input_method_context(view);
  if (input_method == nullptr) return;
  input_method_ = share_gobject(input_method);
  handler_ =
      g_signal_connect(input_method, "notify::input-hints", G_CALLBACK(on_input_hints), this);
}

SpellingFocus::~SpellingFocus() { stop(); }

void SpellingFocus::stop() {
  if (input_method_) g_clear_signal_handler(&handler_, input_method_.get());
  input_method_.reset();
}

// The engine hands an input method the hints of each editable element that takes the focus;
// checking wanted there means the member is about to type where spelling counts.
void SpellingFocus::on_input_hints(GObject* input_method, GParamSpec*, gpointer self) {
  WebKitInputHints hints =
      webkit_input_method_context_get_input_hints(WEBKIT_INPUT_METHOD_CONTEXT(input_method));
  if ((hints & WEBKIT_INPUT_HINT_SPELLCHECK) == 0) return;
  auto* focus = static_cast<SpellingFocus*>(self);
  focus->stop();
  focus->wait_.start();
}

}  // namespace velmora::shell
