// Build tool: writes the emoji style sheet with the Emoji_Presentation code points of the machine's
// Unicode data as unicode-range values. Usage: emoji_css_gen <template.css> <output.css>

#include <unicode/uchar.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// Walks the code points in order and merges neighbours that have the property into ranges, such as
// U+231A-231B, joined by commas.
std::string presentation_ranges() {
  std::string out;
  auto add = [&out](UChar32 first, UChar32 last) {
    // The longest text, U+10FFFF-10FFFF, takes 15 characters and the NUL.
    char buf[32];
    if (first == last)
      std::snprintf(buf, sizeof buf, "U+%X", static_cast<unsigned>(first));
    else
      std::snprintf(buf, sizeof buf, "U+%X-%X", static_cast<unsigned>(first),
                    static_cast<unsigned>(last));
    if (!out.empty()) out += ", ";
    out += buf;
  };
  UChar32 start = -1;
  // Runs one step past the last code point, 0x10FFFF, where `in` is false, so a range still open
  // at the end is closed too.
  for (UChar32 c = 0; c <= 0x110000; ++c) {
    bool in = c <= 0x10FFFF && u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
    if (in && start < 0) start = c;
    if (!in && start >= 0) {
      add(start, c - 1);
      start = -1;
    }
  }
  return out;
}

}  // namespace

// Exit status 2 means wrong arguments, 1 a template or Unicode data that cannot be used.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: emoji_css_gen <template.css> <output.css>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "emoji_css_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string token = "EMOJI_PRESENTATION";
  std::string ranges = presentation_ranges();
  if (ranges.empty()) {
    std::cerr << "emoji_css_gen: the Unicode data names no emoji presentation character\n";
    return 1;
  }
  // The comment names the token too; only the values after "unicode-range:" are replaced.
  const std::string value = "unicode-range: " + token;
  size_t replaced = 0;
  for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
    // The match is 33 characters long: the first 15 are the property name and stay, the 18 of the
    // token give way to the ranges.
    text.replace(at + value.size() - token.size(), token.size(), ranges);
    // Continues behind the inserted text, so it is not searched again.
    at += value.size() - token.size() + ranges.size();
    ++replaced;
  }
  // A template without the placeholder is an error, since its output would carry no ranges.
  if (replaced == 0) {
    std::cerr << "emoji_css_gen: " << argv[1] << " has no unicode-range: " << token << "\n";
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary) << text;
  return 0;
}
