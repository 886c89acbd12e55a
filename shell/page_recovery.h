#pragma once

// What a web view shows when its page cannot be shown, and the way back.
//
// A page that cannot be reached for a reason of the network gets the program's offline notice
// instead of the engine's error page; it is loaded again when the network monitor says the network
// is back, and on a timer, so a server that returns without a network change is noticed too.
//
// A page whose web process ended (a crash, a signal, the memory limit) is brought back: at once
// the first time, and while it keeps ending, after a growing delay with the program's crash notice
// in between, never a frozen frame. A navigation of the user's ends the wait.

#include <webkit2/webkit2.h>

#include <memory>

#include "origin/asset_table.h"

namespace velmora::shell {

// Watches one web view, which must outlive it; released, it stops every timer and handler of its
// own. The notices are read from the asset table only when one is needed.
class PageRecovery {
 public:
  PageRecovery(WebKitWebView* view, origin::AssetTable assets);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  class State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::shell
