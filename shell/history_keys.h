#pragma once

// The history keys of one web view (shell/history_command.h), carried out by its page recovery,
// so that a reload never sends a form again. They come before the page, as a browser's own keys
// do; none of them is a key a member types text with.

#include <webkit2/webkit2.h>

#include "shell/recovery/page_recovery.h"

namespace velmora::shell {

// Watches a web view and its recovery, which must outlive it; released, it disconnects.
class HistoryKeys {
 public:
  HistoryKeys(WebKitWebView* view, PageRecovery& recovery);
  ~HistoryKeys();
  HistoryKeys(const HistoryKeys&) = delete;
  HistoryKeys& operator=(const HistoryKeys&) = delete;

 private:
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);

  WebKitWebView* view_;
  PageRecovery& recovery_;
  gulong handler_ = 0;
};

}  // namespace velmora::shell
