#pragma once

// What a web view shows when its page cannot be shown, and the way back: the view's events go to
// a RecoveryPolicy (shell/recovery/recovery_policy.h), which decides; this carries out what it
// says, with the notices of shell/recovery/notice.h in the member's language (shell/catalogue.h),
// the network monitor, one retry timer and one stall timer. The notices' "Try again" posts to a
// message handler of a script world of the program's own, there only while a notice is shown.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/catalogue.h"
#include "shell/recovery/recovery_policy.h"

namespace velmora::shell {

// The run's recovery delays: the program's own, or those a test build's hooks ask for.
RecoverySchedule run_recovery_schedule();

// Watches one web view, which must outlive it; released, it stops every timer and handler of its
// own and takes the notices' "Try again" handler off the view's content manager.
class PageRecovery {
 public:
  // `home` is the window's address: its site is the service's own.
  PageRecovery(WebKitWebView* view, std::string home, RecoverySchedule schedule,
               Catalogue catalogue);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // The member's keys: the page again (never a form sent again), a step back or forward.
  void reload();
  void go(bool back);

  class State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::shell
