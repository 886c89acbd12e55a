#pragma once

// Where saved files go: the user's download directory, under the name the site suggests made safe
// and, when that name is taken, the first free "name (n).ext". An existing file is never
// overwritten, and there is no dialog and no progress display.

#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>

namespace velmora::shell {

// Handles every download of one engine context for its whole life; each download keeps what it
// needs of it, so one that outlives the context still ends cleanly.
class Downloads {
 public:
  explicit Downloads(WebKitWebContext* context);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Destinations handed to downloads still running: the engine creates the file only once data
  // arrives, so two downloads under one name must not both be given the same free name.
  using Pending = std::set<std::string>;

 private:
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);

  WebKitWebContext* context_;  // owned by the context's record, which owns this
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace velmora::shell
