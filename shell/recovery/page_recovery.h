#pragma once

// What a web view shows when its page cannot be shown, and the way back: the view's events go to
// a RecoveryPolicy (shell/recovery/recovery_policy.h), which decides; this carries out what it
// says, with the notices of shell/recovery/notice.h in the member's language (shell/catalogue.h),
// the network monitor and one timer.

#include <webkit2/webkit2.h>

#include <memory>

namespace velmora::shell {

// Watches one web view, which must outlive it; released, it stops every timer and handler of its
// own and takes the notices' "Try again" handler off the view's content manager.
class PageRecovery {
 public:
  explicit PageRecovery(WebKitWebView* view);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  class State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::shell
