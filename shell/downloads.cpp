#include "shell/downloads.h"

#include <sys/stat.h>

#include "shell/download_name.h"

namespace velmora::shell {

namespace {

std::string download_directory() {
  const char* directory = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (directory == nullptr || *directory == '\0') directory = g_get_home_dir();
  // A configured directory that does not exist yet is made, as a file manager would.
  g_mkdir_with_parents(directory, 0755);
  return directory;
}

// What one download holds: the set its destination goes into, and that destination once chosen.
struct Destination {
  std::shared_ptr<Downloads::Pending> pending;
  std::string path;
};

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* destination = static_cast<Destination*>(data);
  Downloads::Pending& pending = *destination->pending;
  std::string path = free_download_path(
      download_directory(), suggested != nullptr ? suggested : "", [&](const std::string& p) {
        // A link is a taken name even when it leads nowhere.
        struct stat entry {};
        return pending.contains(p) || lstat(p.c_str(), &entry) == 0;
      });
  pending.insert(path);
  destination->path = path;
  // Should another program take the name meanwhile, the download fails instead of replacing it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* destination = static_cast<Destination*>(data);
  if (!destination->path.empty()) destination->pending->erase(destination->path);
  destination->path.clear();
}

}  // namespace

Downloads::Downloads(WebKitWebContext* context) : context_(context) {
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
}

Downloads::~Downloads() { g_signal_handlers_disconnect_by_data(context_, this); }

void Downloads::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  // The handlers live as long as the download, which owns their data; the engine removes its
  // partial file on failure and cancellation, and "finished" follows both.
  auto* destination = new Destination{static_cast<Downloads*>(self)->pending_, {}};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), destination);
  g_signal_connect_data(
      download, "finished", G_CALLBACK(on_finished), destination,
      [](gpointer data, GClosure*) { delete static_cast<Destination*>(data); }, GConnectFlags(0));
}

}  // namespace velmora::shell
