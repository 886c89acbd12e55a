#pragma once

// What a web view does when its page cannot be shown, decided from the view's events alone.
//
// A page that cannot be reached for a reason of the network gets the offline notice, one whose
// connection could not be made secure the certificate notice, both standing for the failed
// address; the page is tried again when the network is back and on the back-off of RetrySchedule,
// so a server that returns without a network change is noticed too. A page whose web process ended
// comes back at once the first time and, while it keeps ending, after the back-off of
// CrashRecovery with the crash notice in between. The member's "Try again" tries at once. A load
// of the member's own (a link, the history, a reload) ends the wait.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/recovery/notice.h"
#include "shell/recovery/retry.h"

namespace velmora::shell {

struct RecoveryAction {
  enum class Kind {
    kShowNotice,   // `notice` in place of `uri`, which stays the view's address
    kLoad,         // load `uri`
    kReload,       // reload the view
    kArmTimer,     // call timer_fired after `delay`, in place of any timer armed before
    kCancelTimer,  // the timer armed before is not to fire
  };
  Kind kind;
  std::string uri{};
  NoticeKind notice{};
  std::chrono::milliseconds delay{};

  bool operator==(const RecoveryAction&) const = default;
};

using RecoveryActions = std::vector<RecoveryAction>;

// How a web process ended.
enum class ProcessEnd {
  kCrashed,      // a crash or a signal
  kMemoryLimit,  // stopped at the memory limit
  kByOwner,      // the view going away: nothing to bring back
};

class RecoveryPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  // `retries` is the back-off of both the failed loads and the crashes.
  explicit RecoveryPolicy(RetrySchedule retries = {}) : retries_(retries), crash_(retries) {}

  // A load began; `uri` is the view's address now (empty when it has none).
  RecoveryActions load_started(std::string_view uri);
  // The load's document arrived at `now`.
  RecoveryActions load_committed(Clock::time_point now);
  // The main frame's load of `uri` failed; no action leaves the failure to the engine.
  RecoveryActions load_failed(LoadFailure failure, std::string_view uri);
  // The web process ended at `now`; `uri` is the view's address, `has_page` whether the view has a
  // history item to reload (a process that died before its first commit leaves none).
  RecoveryActions process_ended(ProcessEnd end, std::string_view uri, bool has_page,
                                Clock::time_point now);
  // The armed timer fired; `loading` whether the view is loading now.
  RecoveryActions timer_fired(bool loading);
  // The system says the network is back.
  RecoveryActions network_back(bool loading);
  // The member pressed the notice's "Try again".
  RecoveryActions try_again();

 private:
  RecoveryActions show(NoticeKind notice, const std::string& uri);
  RecoveryActions arm(std::chrono::milliseconds delay);
  RecoveryActions cancel();
  RecoveryActions retry_failed(bool loading);
  RecoveryActions bring_back_crashed();
  static void append(RecoveryActions& to, RecoveryActions more);

  bool notice_loading_ = false;  // the next load of the view is the notice the policy showed
  bool timer_armed_ = false;

  // The address of the page that failed to load, while a notice stands for it.
  std::optional<std::string> failed_;
  RetrySchedule retries_;

  CrashRecovery crash_;
  std::optional<std::string> crashed_uri_;  // set while a crashed page waits to come back
};

}  // namespace velmora::shell
