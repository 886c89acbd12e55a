// What a web view does when its page cannot be shown: the view's events in, the actions out.

#include "shell/recovery/recovery_policy.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::shell {
namespace {

using std::chrono::milliseconds;
using Kind = RecoveryAction::Kind;

struct Step {
  const char* event;
  std::function<RecoveryActions(RecoveryPolicy&)> happen;
  RecoveryActions expected;
};

const auto kStart = RecoveryPolicy::Clock::time_point() + std::chrono::hours(1);
RecoveryPolicy::Clock::time_point at(long ms) { return kStart + milliseconds(ms); }

// Events.
Step started(std::string uri, RecoveryActions expected = {}) {
  return {"started", [uri](RecoveryPolicy& p) { return p.load_started(uri); }, expected};
}
Step committed(long ms, RecoveryActions expected = {}) {
  return {"committed", [ms](RecoveryPolicy& p) { return p.load_committed(at(ms)); }, expected};
}
Step failed(LoadFailure why, std::string uri, RecoveryActions expected) {
  return {"failed", [why, uri](RecoveryPolicy& p) { return p.load_failed(why, uri); }, expected};
}
Step ended(ProcessEnd end, std::string uri, bool has_page, long ms, RecoveryActions expected) {
  return {"ended", [=](RecoveryPolicy& p) { return p.process_ended(end, uri, has_page, at(ms)); },
          expected};
}
Step timer(bool loading, RecoveryActions expected) {
  return {"timer", [loading](RecoveryPolicy& p) { return p.timer_fired(loading); }, expected};
}
Step network_back(bool loading, RecoveryActions expected) {
  return {"network back", [loading](RecoveryPolicy& p) { return p.network_back(loading); },
          expected};
}
Step try_again(RecoveryActions expected) {
  return {"try again", [](RecoveryPolicy& p) { return p.try_again(); }, expected};
}
// The notice's own load, as the engine reports it after a kShowNotice.
std::vector<Step> notice_loads(const std::string& uri) { return {started(uri), committed(0)}; }

// Actions.
RecoveryAction show(NoticeKind notice, std::string uri) {
  return {Kind::kShowNotice, std::move(uri), notice};
}
RecoveryAction load(std::string uri) { return {Kind::kLoad, std::move(uri)}; }
RecoveryAction arm(long ms) { return {.kind = Kind::kArmTimer, .delay = milliseconds(ms)}; }
const RecoveryAction kReload{Kind::kReload};
const RecoveryAction kCancel{Kind::kCancelTimer};

constexpr auto kNetwork = LoadFailure::kNetwork;
constexpr auto kTls = LoadFailure::kTls;
constexpr auto kOffline = NoticeKind::kOffline;
constexpr auto kCrash = NoticeKind::kCrash;
const std::string kA = "https://service.test/a";
const std::string kB = "https://service.test/b";

struct Timeline {
  const char* what;
  std::vector<std::vector<Step>> steps;  // groups of steps, run in order
};

TEST(RecoveryPolicy, EventsOfTheViewGiveTheActionsOfItsRecovery) {
  const Timeline timelines[] = {
      {"offline: the notice, retries on the back-off, and a load starts the back-off over",
       {{failed(kNetwork, kA, {show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {timer(false, {load(kA)}), started(kA),
         failed(kNetwork, kA, {show(kOffline, kA), arm(4000)})},
        notice_loads(kA),
        {timer(false, {load(kA)}), started(kA), committed(9000),
         failed(kNetwork, kB, {show(kOffline, kB), arm(2000)})}}},
      {"a certificate failure gets its own notice and the same back-off",
       {{failed(kTls, kA, {show(NoticeKind::kCertificate, kA), arm(2000)})},
        notice_loads(kA),
        {network_back(false, {kCancel, load(kA)}), started(kA),
         failed(kTls, kA, {show(NoticeKind::kCertificate, kA), arm(4000)})}}},
      {"other failures are the engine's",
       {{failed(LoadFailure::kLeaveAlone, kA, {}), timer(false, {}), network_back(false, {}),
         try_again({})}}},
      {"an attempt under way decides; the timer stays a fallback",
       {{failed(kNetwork, kA, {show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {timer(true, {arm(4000)}), network_back(true, {}), network_back(false, {kCancel, load(kA)}),
         network_back(true, {arm(8000)})}}},
      {"Try again tries at once, whatever the back-off or an attempt under way",
       {{try_again({}), failed(kNetwork, kA, {show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {try_again({kCancel, load(kA)}), started(kA), try_again({load(kA)}), started(kA),
         failed(kNetwork, kA, {show(kOffline, kA), arm(4000)})}}},
      {"the member going elsewhere ends the wait for the failed page",
       {{failed(kNetwork, kA, {show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {started(kB, {kCancel}), network_back(false, {}), try_again({}), timer(false, {})}}},
      {"a load without an address ends the wait too",
       {{failed(kNetwork, kA, {show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {started("", {kCancel}), try_again({})}}},
      {"a crash: at once, then the notice between growing delays",
       {{ended(ProcessEnd::kCrashed, kA, true, 0, {kReload}), started(kA), committed(500),
         ended(ProcessEnd::kCrashed, kA, true, 1000, {show(kCrash, kA), arm(2000)})},
        notice_loads(kA),
        {timer(false, {load(kA)}), started(kA), committed(3500),
         ended(ProcessEnd::kMemoryLimit, kA, true, 5000,
               {show(NoticeKind::kMemoryLimit, kA), arm(4000)})}}},
      {"a process that died before its page committed: the address again, or a reload",
       {{ended(ProcessEnd::kCrashed, kA, false, 0, {load(kA)}),
         ended(ProcessEnd::kCrashed, "", false, 100, {arm(2000)}), timer(false, {kReload})}}},
      {"a view going away is not brought back",
       {{ended(ProcessEnd::kByOwner, kA, true, 0, {}), timer(false, {}), try_again({})}}},
      {"a load of the member's ends the crash wait",
       {{ended(ProcessEnd::kCrashed, kA, true, 0, {kReload}),
         ended(ProcessEnd::kCrashed, kA, true, 100, {show(kCrash, kA), arm(2000)})},
        notice_loads(kA),
        {started(kB, {kCancel}), timer(false, {}), try_again({})}}},
      {"Try again on the crash notice brings the page back at once",
       {{ended(ProcessEnd::kCrashed, kA, true, 0, {kReload}),
         ended(ProcessEnd::kCrashed, kA, true, 100, {show(kCrash, kA), arm(2000)})},
        notice_loads(kA),
        {try_again({kCancel, load(kA)}), started(kA), try_again({})}}},
      {"a process that ends under the offline notice brings the failed page back",
       {{failed(kNetwork, kA, {show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {ended(ProcessEnd::kCrashed, "", true, 0, {kCancel, kReload}),
         ended(ProcessEnd::kCrashed, kA, false, 10, {show(kCrash, kA), arm(2000)})}}},
      {"a process that ends while the notice loads: the notice's events are the next page's",
       {{failed(kNetwork, kA, {show(kOffline, kA), arm(2000)}), started(kA),
         ended(ProcessEnd::kCrashed, kA, false, 0, {kCancel, load(kA)}), started(kA),
         committed(100), network_back(false, {})}}},
      {"a failure during the crash wait takes its place",
       {{ended(ProcessEnd::kCrashed, kA, true, 0, {kReload}),
         ended(ProcessEnd::kCrashed, kA, true, 100, {show(kCrash, kA), arm(2000)})},
        notice_loads(kA),
        {failed(kNetwork, kA, {show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {timer(false, {load(kA)})}}},
  };
  for (const auto& timeline : timelines) {
    RecoveryPolicy policy;
    int n = 0;
    for (const auto& group : timeline.steps) {
      for (const auto& step : group) {
        ++n;
        EXPECT_EQ(step.happen(policy), step.expected)
            << timeline.what << ", step " << n << " (" << step.event << ")";
      }
    }
  }
}

TEST(RecoveryPolicy, TakesTheRetryDelaysItIsGiven) {
  RecoveryPolicy policy(RetrySchedule(milliseconds(600000), milliseconds(600000)));
  EXPECT_EQ(policy.load_failed(kNetwork, kA), (RecoveryActions{show(kOffline, kA), arm(600000)}));
  // The crash back-off takes them too, with a state of its own.
  policy.load_started(kA);
  policy.load_committed(at(0));
  EXPECT_EQ(policy.process_ended(ProcessEnd::kCrashed, kA, true, at(1)),
            (RecoveryActions{kCancel, kReload}));
  EXPECT_EQ(policy.process_ended(ProcessEnd::kCrashed, kA, true, at(2)),
            (RecoveryActions{show(kCrash, kA), arm(600000)}));
  EXPECT_EQ(policy.load_failed(kNetwork, kA), (RecoveryActions{show(kOffline, kA), arm(600000)}));
}

}  // namespace
}  // namespace velmora::shell
