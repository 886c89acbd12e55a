#pragma once

// Telling a lost connection and an insecure one from every other reason a page did not load, and
// when to try again.

#include <chrono>
#include <optional>
#include <string_view>

namespace velmora::shell {

enum class LoadFailure {
  kNetwork,     // no route, no name, refused, reset, timed out: the offline notice, and retry
  kTls,         // a certificate or handshake that failed: the certificate notice, and retry
  kLeaveAlone,  // cancelled, refused by policy, a malformed answer: the engine's own handling
};

// `domain` is the error domain's name as GLib's quarks give it, `code` the error's code.
LoadFailure classify_load_failure(std::string_view domain, int code);

// The delays between attempts to load a page again: 2 s, doubling up to 60 s.
class RetrySchedule {
 public:
  static constexpr std::chrono::milliseconds kFirst{2000};
  static constexpr std::chrono::milliseconds kLongest{60000};

  RetrySchedule() = default;
  // Other delays, for tests that need attempts far apart.
  RetrySchedule(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest), next_(first) {}

  // The delay before the next attempt; each call doubles the following one.
  std::chrono::milliseconds next();
  // After a page loaded: the next failure starts again from the first delay.
  void reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_ = kFirst;
  std::chrono::milliseconds longest_ = kLongest;
  std::chrono::milliseconds next_ = kFirst;
};

// When to bring a page back after its web process went away: at once the first time, then after
// the delays of RetrySchedule while the page keeps dying, and at once again after it stayed up for
// a minute. A page that dies before it comes back never counts as having stayed up.
class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kStable{60000};

  explicit CrashRecovery(RetrySchedule schedule = {}) : schedule_(schedule) {}

  // The web process ended at `now`: the delay before the page is loaded again.
  std::chrono::milliseconds terminated(Clock::time_point now);
  // The page committed again at `now`. Only the first commit after a termination counts, so that
  // later navigations do not postpone the page's becoming stable.
  void returned(Clock::time_point now);

 private:
  RetrySchedule schedule_;
  bool terminated_before_ = false;
  std::optional<Clock::time_point> returned_at_;
};

}  // namespace velmora::shell
