#pragma once

// The user's languages handed to an engine context: for the Accept-Language header, the page's
// navigator.languages and Intl, and for the spell checker where a dictionary is installed, once
// the member first can type.

#include <webkit2/webkit2.h>

namespace velmora::shell {

void apply_user_languages(WebKitWebContext* context);

// The context's spell checker is set up when an editable element of a page in this view that
// wants checking first takes the focus.
void check_spelling_from_first_edit(WebKitWebView* view);

}  // namespace velmora::shell
