#pragma once

// Telling a lost connection from every other reason a page did not load, and when to try again.

#include <chrono>
#include <string_view>

namespace velmora::shell {

enum class LoadFailure {
  kNetwork,     // no route, no name, refused, reset, timed out: show the notice and retry
  kLeaveAlone,  // cancelled, refused by policy, TLS, a malformed answer: the engine's own handling
};

// `domain` is the error domain's name as GLib's quarks give it, `code` the error's code.
LoadFailure classify_load_failure(std::string_view domain, int code);

// The delays between attempts to load a page again: 2 s, doubling up to 60 s.
class RetrySchedule {
 public:
  static constexpr std::chrono::milliseconds kFirst{2000};
  static constexpr std::chrono::milliseconds kLongest{60000};

  // The delay before the next attempt; each call doubles the following one.
  std::chrono::milliseconds next();
  // After a page loaded: the next failure starts again from the first delay.
  void reset() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace velmora::shell
