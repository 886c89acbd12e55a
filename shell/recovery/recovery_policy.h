#pragma once

// What a web view does when its page cannot be shown, decided from the view's events alone.
//
// The policy acts only as the member would. It knows, for the page the view shows and for a load
// that failed, whether the load is safe to repeat (a GET) and who started it: the program (the
// window's address, its own retries, the member's keys), the service's own site (the home page's
// site) or another site. Only a safe load of the program or of the service's site is tried again
// by itself: the notice stands for its address, and it is tried again when the network is back
// and on the back-off of RetrySchedule, which starts over only once a load has finished without
// failing. A form that was not sent, or another site's navigation, gets a notice whose "Try again"
// goes back to the page the member was on, so that nothing is sent twice and no other site's
// request is replayed as the program's own. A main-frame load that receives nothing for the stall
// bound is stopped with the "not answering" notice, and is then treated as a failed load. A page
// whose web process ended comes back at once the first time and, while it keeps ending, after the
// back-off of CrashRecovery with the crash notice in between; the answer to a form is never
// loaded again by itself. The notice's control is honoured only once the notice has committed and
// while no load is under way.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/recovery/notice.h"
#include "shell/recovery/retry.h"

namespace velmora::shell {

// Who started a main-frame navigation.
enum class Initiator {
  kProgram,    // the window's address, the program's retries, the member's keys
  kSameSite,   // a page of the home page's site
  kOtherSite,  // a page of any other site
};

// Whether two addresses are of one site: the same scheme and registrable domain (or the same host
// where there is none, as for an IP address or a single-label name). Ports do not count.
bool same_site(std::string_view a, std::string_view b);

// The delays of a page's recovery: the back-off of failed loads and crashes, and how long a
// main-frame load may receive nothing before it counts as not answered.
struct RecoverySchedule {
  static constexpr std::chrono::milliseconds kStallBound{30000};
  RetrySchedule retries{};
  std::chrono::milliseconds stall_bound = kStallBound;
};

struct RecoveryAction {
  enum class Kind {
    kShowNotice,    // `notice` (with `way`) in place of `uri`, which stays the view's address
    kWireNotice,    // the notice committed: give its control to the program's own handler
    kUnwireNotice,  // no notice is shown any more: the handler goes
    kLoad,          // load `uri` (a GET of the program's own)
    kReload,        // reload the view
    kGoBack,        // back one entry of the history, or past every entry of `uri` when there is
                    // one (a crashed page and its notice); to the home page when there is none
    kGoForward,     // forward one entry of the history, when there is one
    kArmTimer,      // call timer_fired after `delay`, in place of any timer armed before
    kCancelTimer,   // the timer armed before is not to fire
    kArmStall,      // call stall_fired after `delay` unless the load receives something first
    kCancelStall,   // the load received its page (or ended): no stall timer
  };
  Kind kind;
  std::string uri{};
  NoticeKind notice{};
  NoticeWay way{};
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

  // `home` is the window's address, whose site is the service's own; `schedule` gives the
  // back-off of both the failed loads and the crashes, and the stall bound.
  explicit RecoveryPolicy(std::string home = {}, RecoverySchedule schedule = {})
      : home_(std::move(home)),
        retries_(schedule.retries),
        stall_bound_(schedule.stall_bound),
        crash_(schedule.retries) {}

  // The engine is about to navigate a frame of the view to `uri` (the engine does not say which
  // frame: the main frame's load, when it starts, takes the decision for its address);
  // `repeatable` whether its method is safe to repeat (GET or HEAD). A navigation the policy
  // asked for itself (a retry, a reload, going back) is the program's.
  RecoveryActions navigation_decided(std::string_view uri, bool repeatable);
  // The engine was about to send a page's form again, for a reload or a step in the history to
  // the answer to a form (from its own context menu too): its address is asked for in its place,
  // without the form.
  RecoveryActions form_resubmitted(std::string_view uri);
  // A main-frame load began; `uri` is the view's address now (empty when it has none).
  RecoveryActions load_started(std::string_view uri);
  // The main-frame load was redirected to `uri`; it keeps its initiator.
  RecoveryActions load_redirected(std::string_view uri);
  // The load under way received something (a response, data).
  RecoveryActions load_progressed();
  // The load's document, for the view's address `uri`, arrived at `now`.
  RecoveryActions load_committed(std::string_view uri, Clock::time_point now);
  // The main frame's load of `uri` failed; no action leaves the failure to the engine.
  RecoveryActions load_failed(LoadFailure failure, std::string_view uri);
  // The main frame's load ended, failed or not.
  RecoveryActions load_finished();
  // The web process ended at `now`; `uri` is the view's address, `has_page` whether the view has a
  // history item to reload (a process that died before its first commit leaves none).
  RecoveryActions process_ended(ProcessEnd end, std::string_view uri, bool has_page,
                                Clock::time_point now);
  // The armed timer fired; `loading` whether the view is loading now.
  RecoveryActions timer_fired(bool loading);
  // The stall timer fired; `loading` whether the view is loading now.
  RecoveryActions stall_fired(bool loading);
  // The system says the network is back.
  RecoveryActions network_back(bool loading);
  // The notice's control said "Try again"; `loading` whether the view is loading now.
  RecoveryActions try_again(bool loading);
  // The member asked for the page again (a key): what reloading means for what the view shows.
  RecoveryActions reload();
  // The member asked to go back or forward in the view's history (a key); `there` whether the
  // history has an entry that way (going back with none is going to the home page).
  RecoveryActions go(bool back, bool there);

 private:
  struct Navigation {
    std::string uri;
    bool repeatable = true;
    Initiator initiator = Initiator::kProgram;
    bool operator==(const Navigation&) const = default;
  };
  // A notice that stands for a load that did not come.
  struct Failure {
    Navigation navigation;
    NoticeKind notice;
    NoticeWay way;
  };

  static bool retried_by_itself(const Navigation& navigation) {
    return navigation.repeatable && navigation.initiator != Initiator::kOtherSite;
  }
  Navigation navigation_of(std::string_view uri) const;
  // The load of `uri` did not come: `retried` is its notice when it is tried again by itself,
  // `not_repeatable` when it was a form.
  RecoveryActions fail(NoticeKind retried, NoticeKind not_repeatable, std::string_view uri);
  RecoveryActions show(NoticeKind notice, NoticeWay way, const std::string& uri);
  RecoveryActions arm(std::chrono::milliseconds delay);
  RecoveryActions cancel();
  RecoveryActions cancel_stall();
  RecoveryActions unwire();
  RecoveryActions retry_failed(bool loading);
  RecoveryActions bring_back_crashed();
  // Back to the page the member was on: the entry before, or the one before the entries of `past`.
  RecoveryActions go_back(std::string past = {});
  // `actions` ask for a navigation of the program's own (`uri`, or any for a reload or a step in
  // the history): its decision is the program's.
  RecoveryActions own(RecoveryActions actions);
  static void append(RecoveryActions& to, RecoveryActions more);

  std::string home_;

  // The navigations the engine decided on lately, the newest last, until a main-frame load takes
  // one; and the main-frame load's, until it commits or fails.
  std::vector<Navigation> decided_;
  std::optional<Navigation> pending_;
  // The program's own navigation asked for last, until its decision: its address, or empty for
  // any (a reload, a step in the history).
  std::optional<std::string> own_;
  // The page the view shows (notices aside), from its commit.
  std::optional<Navigation> current_;

  bool notice_loading_ = false;  // the next load of the view is the notice the policy showed
  bool notice_ready_ = false;    // a notice has committed and no other load began since
  bool notice_wired_ = false;    // the notice's handler is there
  bool timer_armed_ = false;
  bool stall_armed_ = false;
  bool attempt_failed_ = false;  // the main-frame load under way failed

  // The load that failed, while a notice stands for it.
  std::optional<Failure> failed_;
  RetrySchedule retries_;
  std::chrono::milliseconds stall_bound_;

  CrashRecovery crash_;
  // Set while a crashed page waits to come back: by itself (kByItself), or by the member's going
  // back (kBack, the answer to a form).
  std::optional<std::string> crashed_uri_;
  NoticeWay crashed_way_ = NoticeWay::kByItself;
};

}  // namespace velmora::shell
