#include "shell/downloads.h"

#include <sys/stat.h>

#include <set>
#include <string>

#include "shell/download_name.h"

namespace velmora::shell {

namespace {

constexpr const char* kDestinationKey = "velmora-download-destination";

// Destinations handed to downloads still running: the engine creates the file only once data
// arrives, so two downloads under one name must not both be given the same free name.
std::set<std::string>& pending() {
  static std::set<std::string> destinations;
  return destinations;
}

std::string download_directory() {
  const char* directory = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (directory == nullptr || *directory == '\0') directory = g_get_home_dir();
  // A configured directory that does not exist yet is made, as a file manager would.
  g_mkdir_with_parents(directory, 0755);
  return directory;
}

void release(WebKitDownload* download) {
  if (auto* destination =
          static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDestinationKey))) {
    pending().erase(destination);
    g_object_set_data(G_OBJECT(download), kDestinationKey, nullptr);
  }
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
  std::string path = free_download_path(
      download_directory(), suggested != nullptr ? suggested : "", [](const std::string& p) {
        // A link is a taken name even when it leads nowhere.
        struct stat entry {};
        return pending().contains(p) || lstat(p.c_str(), &entry) == 0;
      });
  pending().insert(path);
  g_object_set_data_full(G_OBJECT(download), kDestinationKey, g_strdup(path.c_str()), g_free);
  // Should another program take the name meanwhile, the download fails instead of replacing it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

void on_finished(WebKitDownload* download, gpointer) { release(download); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // The handlers live as long as the download; the engine removes its partial file on failure
  // and cancellation, and "finished" follows both.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void attach_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace velmora::shell
