#pragma once

// The user's languages handed to an engine context: for the Accept-Language header, the page's
// navigator.languages and Intl, and for the spell checker where a dictionary is installed.

#include <webkit2/webkit2.h>

namespace velmora::shell {

void apply_user_languages(WebKitWebContext* context);

}  // namespace velmora::shell
