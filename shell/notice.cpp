#include "shell/notice.h"

#include <glib.h>

#include "base/gobject_ptr.h"

namespace velmora::shell {

namespace {

constexpr std::string_view kColorScheme = R"(<meta name="color-scheme" content="light dark">)";

std::string escaped(std::string_view text) {
  GCharPtr out(g_markup_escape_text(text.data(), gssize(text.size())));
  return out.get();
}

// Where a declaration of the head goes: after the character set, which must come first, else
// after the doctype, else at the very start.
size_t head_position(std::string_view page) {
  for (std::string_view after :
       {std::string_view(R"(<meta charset="utf-8">)"), std::string_view("<!doctype html>")}) {
    if (auto at = page.find(after); at != std::string_view::npos) return at + after.size();
  }
  return 0;
}

}  // namespace

std::string notice_document(std::string_view page) {
  std::string out(page);
  out.insert(head_position(page), kColorScheme);
  return out;
}

std::string notice_document(std::string_view page, std::string_view text) {
  std::string out = notice_document(page);
  auto open = out.find("<p>");
  if (open == std::string::npos) return out + "<p>" + escaped(text) + "</p>";
  open += 3;
  auto close = out.find("</p>", open);
  out.replace(open, close == std::string::npos ? std::string::npos : close - open, escaped(text));
  if (close == std::string::npos) out += "</p>";
  return out;
}

}  // namespace velmora::shell
