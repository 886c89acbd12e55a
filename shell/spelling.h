#pragma once

// The user's languages handed to an engine context: for the Accept-Language header, the page's
// navigator.languages and Intl, and for the spell checker where a dictionary is installed, once
// the member first can type.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "base/gobject_ptr.h"

namespace velmora::shell {

// The context's languages for pages, set at once.
void set_preferred_languages(WebKitWebContext* context, const std::vector<std::string>& tags);

// The context's spell checker and its dictionaries (about 10 MB) wait until a page first lets the
// member type: most sessions only read. Owned by the engine context, released before it.
class SpellingWait {
 public:
  SpellingWait(WebKitWebContext* context, std::vector<std::string> languages);
  ~SpellingWait();
  SpellingWait(const SpellingWait&) = delete;
  SpellingWait& operator=(const SpellingWait&) = delete;

  // Whether the checker is still to be set up.
  bool pending() const { return pending_; }
  // A page of the context first lets the member type: the checker is set up once the focus has
  // been dealt with, before the first key arrives. Only the first call does anything.
  void start();

 private:
  static gboolean set_up(gpointer self);

  WebKitWebContext* context_;  // the engine context's, which outlives this
  std::vector<std::string> languages_;
  bool pending_ = true;
  guint idle_ = 0;
};

// One web view's part: when an editable element of its page that wants checking first takes the
// focus, the context's wait ends. Owned by the view's window; the wait outlives it.
class SpellingFocus {
 public:
  SpellingFocus(WebKitWebView* view, SpellingWait& wait);
  ~SpellingFocus();
  SpellingFocus(const SpellingFocus&) = delete;
  SpellingFocus& operator=(const SpellingFocus&) = delete;

 private:
  static void on_input_hints(GObject* input_method, GParamSpec*, gpointer self);
  void stop();

  SpellingWait& wait_;
  GObjectPtr<WebKitInputMethodContext> input_method_;
  gulong handler_ = 0;
};

}  // namespace velmora::shell
