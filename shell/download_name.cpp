#include "shell/download_name.h"

#include <glib.h>

#include "base/text.h"
#include "shell/data/storage.h"

namespace velmora::shell {

namespace {

// Longer tails after a dot are part of the name rather than a type, and are not kept apart.
constexpr size_t kLongestExtension = 16;

constexpr std::string_view kFallback = "download";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The longest prefix of valid UTF-8 `text` that has at most `limit` bytes and ends at a character
// boundary.
std::string_view cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string_view trim_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Where the extension starts: at the last dot, or at the dot of ".tar" right before it, so that
// "archive.tar.gz" keeps ".tar.gz" together. A dot that would leave no stem starts none.
size_t extension_start(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  std::string_view extension = name.substr(dot);
  if (extension.size() < 2 || extension.size() > kLongestExtension ||
      extension.find(' ') != std::string_view::npos) {
    return name.size();
  }
  constexpr std::string_view kTar = ".tar";
  if (dot > kTar.size() &&
      g_ascii_strncasecmp(name.data() + dot - kTar.size(), kTar.data(), kTar.size()) == 0) {
    return dot - kTar.size();
  }
  return dot;
}

// The stem cut so that stem, suffix and extension fit into the longest name.
std::string fit(std::string_view stem, std::string_view suffix, std::string_view extension) {
  size_t room = kLongestDownloadName - suffix.size() - extension.size();
  std::string out(trim_trailing_spaces(cut(stem, room)));
  out += suffix;
  out += extension;
  return out;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested = suggested.substr(slash + 1);
  }
  std::string name;
  for (char c : utf8_lossy(suggested)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) name += c;
  }
  // A leading dot hides the file (and "." and ".." are no files at all); spaces around a name are
  // invisible in every dialog.
  std::string_view view = name;
  while (!view.empty() && (view.front() == '.' || view.front() == ' ')) view.remove_prefix(1);
  view = trim_trailing_spaces(view);
  if (view.empty()) return std::string(kFallback);
  if (view.size() <= kLongestDownloadName) return std::string(view);
  size_t start = extension_start(view);
  return fit(view.substr(0, start), "", view.substr(start));
}

std::string numbered_download_name(std::string_view safe_name, unsigned n) {
  std::string name = safe_download_name(safe_name);
  std::string_view view = name;
  size_t start = extension_start(view);
  return fit(view.substr(0, start), " (" + std::to_string(n) + ")", view.substr(start));
}

std::string free_download_path(const std::string& directory, std::string_view suggested,
                               const std::function<bool(const std::string& path)>& exists) {
  std::string name = safe_download_name(suggested);
  std::string path = join_path(directory, name);
  for (unsigned n = 1; exists(path) && n != 0; ++n) {
    path = join_path(directory, numbered_download_name(name, n));
  }
  return path;
}

}  // namespace velmora::shell
