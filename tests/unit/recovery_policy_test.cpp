// What a web view does when its page cannot be shown: the view's events in, the actions out.

#include "shell/recovery/recovery_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace velmora::shell {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecoveryAction and outside the unnamed one below. Without it a failed comparison would print raw
// bytes.
void PrintTo(const RecoveryAction& a, std::ostream* out) {
  *out << "{kind " << int(a.kind) << " uri '" << a.uri << "' notice " << int(a.notice) << " way "
       << int(a.way) << " delay " << a.delay.count() << "}";
}

namespace {

using std::chrono::milliseconds;
using Kind = RecoveryAction::Kind;

// One event and what must come of it. The name only serves the failure message; the function makes
// the call on the policy and returns its actions, which are compared with the expected ones.
struct Step {
  const char* event;
  std::function<RecoveryActions(RecoveryPolicy&)> happen;
  RecoveryActions expected;
};

// Times are handed to the policy instead of read from a clock, so the cases run without waiting
// and give the same result each time. Starting an hour in keeps at(0) distinct from a
// default-constructed time point.
const auto kStart = RecoveryPolicy::Clock::time_point() + std::chrono::hours(1);
RecoveryPolicy::Clock::time_point at(long ms) { return kStart + milliseconds(ms); }

// Events.
Step decided(std::string uri, bool repeatable = true) {
  // The arguments are captured by value because the step runs long after this builder has
  // returned. No actions are expected from a decision: it only tells the policy about the
  // navigation that is coming, and its effect shows in later steps. A form is passed as not
  // repeatable.
  return {"decided",
          [uri, repeatable](RecoveryPolicy& p) { return p.navigation_decided(uri, repeatable); },
          {}};
}
// The engine is about to send a form a second time; the expected answer is a plain load of the
// same address in its place.
Step resubmitted(std::string uri, RecoveryActions expected) {
  return {"resubmitted", [uri](RecoveryPolicy& p) { return p.form_resubmitted(uri); }, expected};
}
// The empty default fits the notice's own load, which arms no stall bound; a page's load expects
// kStall here.
Step started(std::string uri, RecoveryActions expected = {}) {
  return {"started", [uri](RecoveryPolicy& p) { return p.load_started(uri); }, expected};
}
Step redirected(std::string uri, RecoveryActions expected) {
  return {"redirected", [uri](RecoveryPolicy& p) { return p.load_redirected(uri); }, expected};
}
// Data arrived for the load under way. Before the commit this arms the stall bound afresh, so the
// bound measures silence and not the whole length of the load; after the commit it does nothing.
Step progressed(RecoveryActions expected) {
  return {"progressed", [](RecoveryPolicy& p) { return p.load_progressed(); }, expected};
}
// The time is in milliseconds after kStart. The default of no actions is for tests of other paths:
// a page's commit normally cancels the stall bound, a notice's commit wires the notice.
Step committed(std::string uri, long ms, RecoveryActions expected = {}) {
  return {"committed", [uri, ms](RecoveryPolicy& p) { return p.load_committed(uri, at(ms)); },
          expected};
}
// A finished load counts as a success for the back-off only if it did not fail: in the table a
// finish that follows a failure leaves the delay growing.
Step finished(RecoveryActions expected = {}) {
  return {"finished", [](RecoveryPolicy& p) { return p.load_finished(); }, expected};
}
// The address is the one the failure names, which can differ from the one given at the start: one
// case starts with the previous page's address and fails with the form's.
Step failed(LoadFailure why, std::string uri, RecoveryActions expected) {
  return {"failed", [why, uri](RecoveryPolicy& p) { return p.load_failed(why, uri); }, expected};
}
// has_page tells whether a page had committed when the process ended. With one, a first crash is
// answered by a reload; without one, by loading the address, and with no address either, by the
// timer.
Step ended(ProcessEnd end, std::string uri, bool has_page, long ms, RecoveryActions expected) {
  return {"ended", [=](RecoveryPolicy& p) { return p.process_ended(end, uri, has_page, at(ms)); },
          expected};
}
// loading is the view's own state when the timer fires. If something is already loading the timer
// is only armed again with the next delay, so that it does not cut the attempt short.
Step timer(bool loading, RecoveryActions expected) {
  return {"timer", [loading](RecoveryPolicy& p) { return p.timer_fired(loading); }, expected};
}
// The bound ran out. It gives a notice only for a load that has not committed; if nothing loads,
// or the page is already there, the event is stale and yields nothing.
Step stall(bool loading, RecoveryActions expected) {
  return {"stall", [loading](RecoveryPolicy& p) { return p.stall_fired(loading); }, expected};
}
// Retries before the delay is over and cancels the pending timer, so the same page is not asked
// for twice. It does nothing when no failed page is waiting or its notice leaves the retry to the
// member.
Step network_back(bool loading, RecoveryActions expected) {
  return {"network back", [loading](RecoveryPolicy& p) { return p.network_back(loading); },
          expected};
}
// The button on a notice, so it yields nothing until the notice has committed, and nothing while a
// load is under way.
Step try_again(bool loading, RecoveryActions expected) {
  return {"try again", [loading](RecoveryPolicy& p) { return p.try_again(loading); }, expected};
}
Step reload(RecoveryActions expected) {
  return {"reload", [](RecoveryPolicy& p) { return p.reload(); }, expected};
}
// The last argument says whether the history has an entry that way. If not, no action comes back
// and the next navigation must not be credited to the program.
Step go(bool back, RecoveryActions expected, bool there = true) {
  return {"go", [back, there](RecoveryPolicy& p) { return p.go(back, there); }, expected};
}

// Actions.
RecoveryAction show(NoticeKind notice, std::string uri, NoticeWay way = NoticeWay::kByItself) {
  // Designated initialisers leave the delay at its default: a notice carries none, and the retry
  // is a separate kArmTimer after it. In the table a notice with kByItself comes with such a
  // timer, one with kBack does not.
  return {.kind = Kind::kShowNotice, .uri = std::move(uri), .notice = notice, .way = way};
}
RecoveryAction load(std::string uri) { return {Kind::kLoad, std::move(uri)}; }
// Back past the entries of a crashed page and its notice.
RecoveryAction back_past(std::string uri) { return {Kind::kGoBack, std::move(uri)}; }
// Arms the retry timer, which is separate from the stall bound below; the two are armed and
// cancelled by actions of their own.
RecoveryAction arm(long ms) { return {.kind = Kind::kArmTimer, .delay = milliseconds(ms)}; }
// The stall bound of a policy built without delays, in milliseconds. The last policy test passes
// another one.
constexpr long kBound = 30000;
const RecoveryAction kStall{.kind = Kind::kArmStall, .delay = milliseconds(kBound)};
const RecoveryAction kNoStall{Kind::kCancelStall};
const RecoveryAction kReload{Kind::kReload};
// The same kind as back_past but with no address: a single step back in the history.
const RecoveryAction kBack{Kind::kGoBack};
const RecoveryAction kForward{Kind::kGoForward};
const RecoveryAction kCancel{Kind::kCancelTimer};
// Wire follows the commit of a notice, and unwire the moment it is left, so a button press cannot
// reach the policy from any other page.
const RecoveryAction kWire{Kind::kWireNotice};
const RecoveryAction kUnwire{Kind::kUnwireNotice};

constexpr auto kNetwork = LoadFailure::kNetwork;
constexpr auto kTls = LoadFailure::kTls;
constexpr auto kOffline = NoticeKind::kOffline;
constexpr auto kCrash = NoticeKind::kCrash;
constexpr auto kNotSent = NoticeKind::kNotSent;
constexpr auto kNotAnswering = NoticeKind::kNotAnswering;
constexpr auto kWayBack = NoticeWay::kBack;
// The address each policy in the table is built with. The next three share its site; kOther and
// kElsewhere are sites of their own, which decides whether a failed navigation may be repeated
// without the member.
const std::string kHome = "https://service.test/";
const std::string kA = "https://service.test/a";
const std::string kB = "https://service.test/b";
const std::string kSend = "https://service.test/send";
const std::string kOther = "https://other.example/page";
const std::string kElsewhere = "https://elsewhere.example/action";

// The notice's own load, as the engine reports it after a kShowNotice.
std::vector<Step> notice_loads(const std::string& uri) {
  // A notice loads under the address of the page it replaces, so its events look like that page's.
  // What tells them apart is that they follow a kShowNotice: the start arms no stall bound and the
  // commit wires the notice.
  return {started(uri), committed(uri, 0, {kWire}), finished()};
}
// A page that loads and finishes, starting with nothing else pending.
std::vector<Step> page(const std::string& uri, bool repeatable = true,
                       RecoveryActions start = {kStall}) {
  // When the page follows a notice, pass the start's actions: leaving the notice adds kUnwire
  // before kStall.
  return {decided(uri, repeatable), started(uri, start), committed(uri, 0, {kNoStall}), finished()};
}

struct Timeline {
  const char* what;
  // Grouped so that the lists from page() and notice_loads() can stand next to steps written out
  // one by one.
  std::vector<std::vector<Step>> steps;  // groups of steps, run in order
};

// The steps share one policy and build on each other, so after a failure the later ones may fail
// as a consequence: look at the first. Numbers start at 1 and run on across groups; in the first
// timeline the group after notice_loads() begins with step 7.
void run(const Timeline& timeline, RecoveryPolicy& policy) {
  int n = 0;
  for (const auto& group : timeline.steps) {
    for (const auto& step : group) {
      ++n;
      EXPECT_EQ(step.happen(policy), step.expected)
          << timeline.what << ", step " << n << " (" << step.event << ")";
    }
  }
}

// Failed loads are retried after 2000, 4000, then 8000 ms, and a page that finishes puts the delay
// back to 2000. A certificate failure and a service that does not answer follow the same delays.
// Crashes differ: the first is answered at once, and one soon after shows the notice and starts at
// 2000. Starting another page while a retry is pending gives kUnwire, kCancel and kStall; after
// the timer has fired there is nothing left to cancel, so kCancel is missing.
TEST(RecoveryPolicy, EventsOfTheViewGiveTheActionsOfItsRecovery) {
  // Whether a page comes back by itself depends on who started it. The program may repeat its own
  // navigations, those the service makes and the member's steps through the history. A form, a
  // navigation begun by another site, and one the engine never asked about get NoticeWay::kBack:
  // no timer, no reaction to the network, and Try again goes back in the history. A form's answer
  // is reloaded by its address, without sending the form; after a redirect, the page reached is an
  // ordinary one that kReload may repeat.
  const Timeline timelines[] = {
      {"offline: the notice, retries on the back-off, which starts over once a page finished",
       {{decided(kA), started(kA, {kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {timer(false, {load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(4000)})},
        notice_loads(kA),
        {timer(false, {load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         committed(kA, 9000, {kNoStall}), finished()},
        {decided(kB), started(kB, {kStall}),
         failed(kNetwork, kB, {kNoStall, show(kOffline, kB), arm(2000)})}}},
      {"a load that fails after its commit: the back-off goes on growing",
       {{decided(kA), started(kA, {kStall}), committed(kA, 0, {kNoStall}),
         failed(kNetwork, kA, {show(kOffline, kA), arm(2000)}), finished()},
        notice_loads(kA),
        {timer(false, {load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         committed(kA, 2500, {kNoStall}), failed(kNetwork, kA, {show(kOffline, kA), arm(4000)}),
         finished()},
        notice_loads(kA),
        {timer(false, {load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         committed(kA, 7000, {kNoStall}), failed(kNetwork, kA, {show(kOffline, kA), arm(8000)})}}},
      {"a certificate failure gets its own notice and the same back-off",
       {{decided(kA), started(kA, {kStall}),
         failed(kTls, kA, {kNoStall, show(NoticeKind::kCertificate, kA), arm(2000)})},
        notice_loads(kA),
        {network_back(false, {kCancel, load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         failed(kTls, kA, {kNoStall, show(NoticeKind::kCertificate, kA), arm(4000)})}}},
      {"other failures are the engine's",
       {{decided(kA), started(kA, {kStall}), failed(LoadFailure::kLeaveAlone, kA, {}), finished(),
         timer(false, {}), network_back(false, {}), try_again(false, {})}}},
      {"an attempt under way decides; the timer stays a fallback",
       {{decided(kA), started(kA, {kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {timer(true, {arm(4000)}), network_back(true, {}), network_back(false, {kCancel, load(kA)}),
         network_back(true, {arm(8000)})}}},
      {"Try again: only once the notice has committed and while nothing loads",
       {{try_again(false, {}), decided(kA), started(kA, {kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(2000)}), try_again(false, {}),
         started(kA), try_again(false, {}), committed(kA, 0, {kWire}), try_again(true, {}),
         finished(), try_again(false, {kCancel, load(kA)}), decided(kA),
         started(kA, {kUnwire, kStall}), try_again(false, {}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(4000)})}}},
      {"the member going elsewhere ends the wait for the failed page",
       {{decided(kA), started(kA, {kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {decided(kB), started(kB, {kUnwire, kCancel, kStall}), network_back(false, {}),
         try_again(false, {}), timer(false, {})}}},
      {"a load without an address ends the wait too",
       {{decided(kA), started(kA, {kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {started("", {kUnwire, kCancel, kStall}), try_again(false, {})}}},

      // Who started a navigation, and with which method.
      {"a form that did not go: never sent again by itself; Try again goes back to it",
       {page(kA),
        {decided(kSend, false), started(kSend, {kStall}),
         failed(kNetwork, kSend, {kNoStall, show(kNotSent, kSend, kWayBack)})},
        notice_loads(kSend),
        {timer(false, {}), network_back(false, {}), try_again(false, {kBack}), decided(kA),
         started(kA, {kUnwire, kStall}), committed(kA, 0, {kNoStall})}}},
      {"a form that met a certificate failure: not sent either",
       {page(kA),
        {decided(kSend, false), started(kSend, {kStall}),
         failed(kTls, kSend, {kNoStall, show(kNotSent, kSend, kWayBack)})}}},
      {"a process that ends under the not-sent notice shows it again",
       {page(kA),
        {decided(kSend, false), started(kSend, {kStall}),
         failed(kNetwork, kSend, {kNoStall, show(kNotSent, kSend, kWayBack)})},
        notice_loads(kSend),
        {ended(ProcessEnd::kCrashed, kSend, true, 0, {kUnwire, show(kNotSent, kSend, kWayBack)})}}},
      {"another site's navigation is never tried again as the program's own",
       {page(kA),
        page(kOther),
        {decided(kElsewhere), started(kElsewhere, {kStall}),
         failed(kNetwork, kElsewhere, {kNoStall, show(kOffline, kElsewhere, kWayBack)})},
        notice_loads(kElsewhere),
        {network_back(false, {}), timer(false, {}), try_again(false, {kBack}), decided(kOther),
         started(kOther, {kUnwire, kStall}),
         failed(kNetwork, kOther, {kNoStall, show(kOffline, kOther), arm(2000)})}}},
      {"the service's own navigation to another site is tried again",
       {page(kA),
        {decided(kOther), started(kOther, {kStall}),
         failed(kNetwork, kOther, {kNoStall, show(kOffline, kOther), arm(2000)})}}},
      {"a step the member takes with the keys is the program's",
       {page(kA),
        page(kOther),
        {go(true, {kBack}), decided(kA), started(kA, {kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {go(false, {kForward}), decided(kOther), started(kOther, {kUnwire, kCancel, kStall})}}},
      {"a step forward where there is none leaves the next navigation to whoever starts it",
       {page(kA),
        page(kOther),
        {go(false, {}, false), decided(kElsewhere), started(kElsewhere, {kStall}),
         failed(kNetwork, kElsewhere, {kNoStall, show(kOffline, kElsewhere, kWayBack)})}}},
      {"a reload asks for the answer to a form by its address, without the form",
       {page(kA),
        page(kSend, false),
        {reload({load(kSend)}), decided(kSend), started(kSend, {kStall}),
         committed(kSend, 0, {kNoStall}), finished(), reload({kReload})}}},
      {"a form the engine would send again is asked for by its address, as the program's",
       {page(kA),
        page(kSend, false),
        {resubmitted(kSend, {load(kSend)}), decided(kSend), started(kSend, {kStall}),
         failed(kNetwork, kSend, {kNoStall, show(kOffline, kSend), arm(2000)})}}},
      {"a form answered with a redirect is a page of its own",
       {page(kA),
        {decided(kSend, false), started(kSend, {kStall}), decided(kB), redirected(kB, {kStall}),
         committed(kB, 0, {kNoStall}), finished(), reload({kReload})}}},
      {"a load that starts while the view's address is still the page before's",
       {page(kA),
        {decided(kSend, false), started(kA, {kStall}),
         failed(kNetwork, kSend, {kNoStall, show(kNotSent, kSend, kWayBack)})}}},
      {"a navigation the engine did not ask about is not the program's to repeat",
       {page(kA),
        {started(kB, {kStall}), failed(kNetwork, kB, {kNoStall, show(kOffline, kB, kWayBack)})}}},

      // A service that does not answer.
      {"a load that receives nothing for the bound: the not-answering notice and the back-off",
       {{decided(kA), started(kA, {kStall}), progressed({kStall}),
         stall(true, {show(kNotAnswering, kA), arm(2000)}),
         failed(LoadFailure::kLeaveAlone, kA, {}), finished()},
        notice_loads(kA),
        {timer(false, {load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         stall(true, {show(kNotAnswering, kA), arm(4000)})},
        notice_loads(kA),
        {timer(false, {load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         committed(kA, 0, {kNoStall}), progressed({}), stall(true, {}), finished()},
        {decided(kB), started(kB, {kStall}), stall(true, {show(kNotAnswering, kB), arm(2000)})}}},
      {"a form, or another site's page, that is not answered is not tried again by itself",
       {page(kA),
        {decided(kSend, false), started(kSend, {kStall}),
         stall(true, {show(kNotAnswering, kSend, kWayBack)})},
        notice_loads(kSend),
        {try_again(false, {kBack})},
        page(kA, true, {kUnwire, kStall}),
        page(kOther),
        {decided(kElsewhere), started(kElsewhere, {kStall}),
         stall(true, {show(kNotAnswering, kElsewhere, kWayBack)})}}},
      {"a stall bound that ends when nothing loads does nothing",
       {page(kA), {stall(false, {}), stall(true, {})}}},

      // Crashes.
      {"a crash: at once, then the notice between growing delays",
       {{decided(kA), started(kA, {kStall}), committed(kA, 500, {kNoStall}),
         ended(ProcessEnd::kCrashed, kA, true, 1000, {kReload}), decided(kA), started(kA, {kStall}),
         committed(kA, 1500, {kNoStall}),
         ended(ProcessEnd::kCrashed, kA, true, 2000, {show(kCrash, kA), arm(2000)})},
        notice_loads(kA),
        {timer(false, {load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         committed(kA, 4500, {kNoStall}),
         ended(ProcessEnd::kMemoryLimit, kA, true, 5000,
               {show(NoticeKind::kMemoryLimit, kA), arm(4000)})}}},
      {"a crash of the answer to a form: the crash notice, and back only as the member chooses",
       {page(kA),
        page(kSend, false),
        {ended(ProcessEnd::kCrashed, kSend, true, 0, {show(kCrash, kSend, kWayBack)})},
        notice_loads(kSend),
        {timer(false, {}), try_again(false, {back_past(kSend)}), decided(kA),
         started(kA, {kUnwire, kStall})}}},
      {"a crash of another site's page is not brought back by itself either",
       {page(kA),
        page(kOther),
        page(kElsewhere),
        {ended(ProcessEnd::kCrashed, kElsewhere, true, 0, {show(kCrash, kElsewhere, kWayBack)})},
        notice_loads(kElsewhere),
        {reload({back_past(kElsewhere)})}}},
      {"a process that died before its page committed: the address again, or a reload",
       {{ended(ProcessEnd::kCrashed, kA, false, 0, {load(kA)}),
         ended(ProcessEnd::kCrashed, "", false, 100, {arm(2000)}), timer(false, {kReload})}}},
      {"a view going away is not brought back",
       {{ended(ProcessEnd::kByOwner, kA, true, 0, {}), timer(false, {}), try_again(false, {})}}},
      {"a load of the member's ends the crash wait",
       {{ended(ProcessEnd::kCrashed, kA, true, 0, {kReload}),
         ended(ProcessEnd::kCrashed, kA, true, 100, {show(kCrash, kA), arm(2000)})},
        notice_loads(kA),
        {decided(kB), started(kB, {kUnwire, kCancel, kStall}), timer(false, {}),
         try_again(false, {})}}},
      {"Try again on the crash notice brings the page back at once",
       {{ended(ProcessEnd::kCrashed, kA, true, 0, {kReload}),
         ended(ProcessEnd::kCrashed, kA, true, 100, {show(kCrash, kA), arm(2000)})},
        notice_loads(kA),
        {try_again(false, {kCancel, load(kA)}), decided(kA), started(kA, {kUnwire, kStall}),
         try_again(false, {})}}},
      {"a process that ends under the offline notice brings the failed page back",
       {{decided(kA), started(kA, {kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(2000)})},
        notice_loads(kA),
        {ended(ProcessEnd::kCrashed, "", true, 0, {kCancel, kUnwire, kReload}),
         ended(ProcessEnd::kCrashed, kA, false, 10, {show(kCrash, kA), arm(2000)})}}},
      {"a process that ends while the notice loads: the notice's events are the next page's",
       {{decided(kA), started(kA, {kStall}),
         failed(kNetwork, kA, {kNoStall, show(kOffline, kA), arm(2000)}), started(kA),
         ended(ProcessEnd::kCrashed, kA, false, 0, {kCancel, load(kA)}), decided(kA),
         started(kA, {kStall}), committed(kA, 100, {kNoStall}), network_back(false, {})}}},
      {"a failure during the crash wait takes its place",
       {{ended(ProcessEnd::kCrashed, kA, true, 0, {kReload}),
         ended(ProcessEnd::kCrashed, kA, true, 100, {show(kCrash, kA), arm(2000)})},
        notice_loads(kA),
        {failed(kNetwork, kA, {kCancel, kUnwire, show(kOffline, kA, kWayBack)})}}},
  };
  for (const auto& timeline : timelines) {
    // A new policy for each timeline, so that neither the back-off nor a remembered crash carries
    // over into the next.
    RecoveryPolicy policy(kHome);
    run(timeline, policy);
  }
}

// The delays are far from the defaults, so a place that still used a built-in value would show up:
// 600000 against 2000 for the retry, 5000 against 30000 for the stall bound.
TEST(RecoveryPolicy, TakesTheDelaysItIsGiven) {
  RecoveryPolicy policy(
      kHome, {RetrySchedule(milliseconds(600000), milliseconds(600000)), milliseconds(5000)});
  policy.navigation_decided(kA, true);
  // No failure came before this, so the stall bound is the only action; the 5000 is the second of
  // the delays given.
  EXPECT_EQ(policy.load_started(kA),
            (RecoveryActions{{.kind = Kind::kArmStall, .delay = milliseconds(5000)}}));
  // The failure ends the load, so the stall bound is cancelled before the notice is shown and the
  // retry armed.
  EXPECT_EQ(policy.load_failed(kNetwork, kA),
            (RecoveryActions{kNoStall, show(kOffline, kA), arm(600000)}));
  // The crash back-off takes them too, with a state of its own.
  policy.load_started(kA);
  // No decision came before the last start, so it is the load of the notice just shown. Its commit
  // wires the notice, which is why the next step has something to unwire.
  policy.load_committed(kA, at(0));
  // The retry timer was still pending under the notice, hence kCancel first. A first crash is
  // answered at once and uses up no delay.
  EXPECT_EQ(policy.process_ended(ProcessEnd::kCrashed, kA, true, at(1)),
            (RecoveryActions{kCancel, kUnwire, kReload}));
  // The second crash, one millisecond later, is the first to wait, and it gets the given 600000.
  EXPECT_EQ(policy.process_ended(ProcessEnd::kCrashed, kA, true, at(2)),
            (RecoveryActions{show(kCrash, kA), arm(600000)}));
}

TEST(SameSite, TheSchemeAndTheRegistrableDomainMakeASite) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://velmora.dating/", "https://www.velmora.dating/chat", true},
      {"https://a.velmora.dating:8443/", "https://velmora.dating/", true},
      {"https://velmora.dating/", "http://velmora.dating/", false},
      {"https://velmora.dating/", "https://velmora.example/", false},
      {"https://www.example.co.uk/", "https://example.co.uk/", true},
      {"https://one.co.uk/", "https://two.co.uk/", false},
      {"https://one.github.io/", "https://two.github.io/", false},
      {"http://127.0.0.1:38517/", "http://127.0.0.1:40000/x", true},
      {"http://127.0.0.1:38517/", "http://localhost:38517/", false},
      {"http://LOCALHOST/", "http://localhost:1/", true},
      {"about:blank", "about:blank", false},
      {"not a uri", "https://velmora.dating/", false},
  };
  // Something without a host has no site, so about:blank does not even match itself. Text that is
  // no address gives false too, with no error to handle.
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_site(a, b), same) << a << " " << b;
}

}  // namespace
}  // namespace velmora::shell
