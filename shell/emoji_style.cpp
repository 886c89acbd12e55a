/*
 * Registers the embedded emoji style sheet with a content manager, at user level and for all
 * frames, not just the top one.
 */
#include "shell/emoji_style.h"

#include <string>

#include "assets/embedded.h"
#include "base/gobject_ptr.h"

namespace velmora::shell {

void add_emoji_style(WebKitUserContentManager* content) {
  const auto& css = assets::emoji_css;
  // Copied because the engine takes a NUL-terminated string, and the data comes with a size.
  std::string source(reinterpret_cast<const char*>(css.data()), css.size());
  GPtr<WebKitUserStyleSheet, webkit_user_style_sheet_unref> sheet(
      webkit_user_style_sheet_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
  webkit_user_content_manager_add_style_sheet(content, sheet.get());
}

}  // namespace velmora::shell
