#pragma once

#include <webkit2/webkit2.h>

namespace velmora::shell {

// Files dragged onto the web view from another program are taken by the shell, so the page never
// receives them; every other drag is the engine's. For as long as this lives; the view outlives it.
class FileDrops {
 public:
  explicit FileDrops(WebKitWebView* view);
  ~FileDrops();
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;

 private:
  WebKitWebView* view_;
};

}  // namespace velmora::shell
