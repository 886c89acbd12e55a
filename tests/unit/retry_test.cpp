// Which failed loads get which of the program's notices, and when the page is tried again.

#include "shell/recovery/retry.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace velmora::shell {
namespace {

// Each row pairs a domain with a code, because the numbers of different domains overlap and a code
// alone decides nothing. The last row shows it: the code of a refused connection, which is a
// network failure under G_IO_ERROR, is left alone under a domain the classifier does not know.
TEST(LoadFailures, NetworkAndTlsReasonsGetTheirNoticeEverythingElseIsLeftToTheEngine) {
  constexpr auto kNetwork = LoadFailure::kNetwork;
  constexpr auto kTls = LoadFailure::kTls;
  constexpr auto kLeave = LoadFailure::kLeaveAlone;
  struct Case {
    GQuark domain;
    int code;
    LoadFailure expected;
  };
  // The engine reports errors of the HTTP stack with their own domains, and its own with its own.
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, kNetwork},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, kNetwork},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, kNetwork},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, kNetwork},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, kNetwork},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, kNetwork},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, kNetwork},
      {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, kNetwork},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, kLeave},
      {G_IO_ERROR, G_IO_ERROR_FAILED, kLeave},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kLeave},
      {G_IO_ERROR, G_IO_ERROR_PROXY_AUTH_FAILED, kLeave},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, kNetwork},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, kNetwork},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, kNetwork},
      // A certificate that is not accepted, and a handshake that failed (plain HTTP on the TLS
      // port, as a network's sign-in page answers), whatever the code.
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, kTls},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, kTls},
      {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, kTls},
      {G_TLS_ERROR, G_TLS_ERROR_MISC, kTls},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, kTls},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, kTls},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, kLeave},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, kLeave},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_ENCODING, kLeave},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, kNetwork},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, kNetwork},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, kLeave},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, kLeave},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, kLeave},
      {g_quark_from_static_string("WebKitInternal"), 300, kNetwork},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, kLeave},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, kLeave},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, kLeave},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, kLeave},
      {g_quark_from_static_string("some-other-domain"), G_IO_ERROR_CONNECTION_REFUSED, kLeave},
  };
  for (const auto& c : cases) {
    // The classifier takes the domain as text, so each quark is turned back into its name. The
    // rows carry no label, hence the name and code in the failure message.
    EXPECT_EQ(classify_load_failure(g_quark_to_string(c.domain), c.code), c.expected)
        << g_quark_to_string(c.domain) << " " << c.code;
  }
}

// Every call of next() both returns a delay and moves the schedule on, so the order and number of
// calls matter here.
TEST(RetrySchedule, DoublesFromTwoSecondsToAMinuteAndStartsOverAfterALoad) {
  using std::chrono::milliseconds;
  RetrySchedule schedule;
  std::vector<long> delays;
  // Eight calls run past the limit: the sixth delay would be 64000 and is held at 60000, and the
  // last two show that it stays there.
  for (int i = 0; i < 8; ++i) delays.push_back(long(schedule.next().count()));
  EXPECT_EQ(delays, (std::vector<long>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  // Two delays are read after the reset, so that the doubling is seen to start over as well as the
  // first value.
  schedule.reset();
  EXPECT_EQ(schedule.next(), milliseconds(2000));
  EXPECT_EQ(schedule.next(), milliseconds(4000));

  // Other bounds double the same way and start over from their own first delay.
  RetrySchedule other(milliseconds(500), milliseconds(1500));
  // The limit is no doubling of the first delay: after 500 and 1000 the next would be 2000, which
  // is cut to 1500.
  EXPECT_EQ(other.next(), milliseconds(500));
  EXPECT_EQ(other.next(), milliseconds(1000));
  EXPECT_EQ(other.next(), milliseconds(1500));
  EXPECT_EQ(other.next(), milliseconds(1500));
  other.reset();
  EXPECT_EQ(other.next(), milliseconds(500));
}

// The times are passed in, so hours of crashes are played through without waiting. A termination
// gets no delay if it is the first or if the page had been back for at least 60 seconds; otherwise
// the delays run from 2000 up to 60000.
TEST(CrashRecovery, BacksOffWhileThePageKeepsDyingAndStartsOverOnceItStayedUp) {
  // A termination ('T') with the delay it must get, or the page's return ('R'), at a time in ms.
  struct Event {
    char kind;
    // Counted from the start of the timeline, not from the event before.
    long at_ms;
    // Compared for 'T' only; the 0 in an 'R' row is a filler.
    long delay_ms;
  };
  struct Timeline {
    const char* what;
    std::vector<Event> events;
  };
  // The time up runs from the return, not from the termination. Back at 1000 and dead at 61000 is
  // exactly 60000 ms and starts over; dead at 60999 is 59999 ms and gets 2000. With a second
  // return at 50000, counting from that one would give only 11000 ms, so the expected 0 proves
  // that the first is used.
  const Timeline timelines[] = {
      {"the first termination is answered at once", {{'T', 0, 0}}},
      {"a page that dies before it returns backs off up to a minute",
       {{'T', 0, 0},
        {'T', 100, 2000},
        {'T', 2200, 4000},
        {'T', 6300, 8000},
        {'T', 14400, 16000},
        {'T', 30500, 32000},
        {'T', 62600, 60000},
        {'T', 122700, 60000},
        {'T', 183800, 60000}}},
      {"dying soon after each return backs off",
       {{'T', 0, 0}, {'R', 500, 0}, {'T', 10000, 2000}, {'R', 12500, 0}, {'T', 20000, 4000}}},
      {"a minute up starts over",
       {{'T', 0, 0}, {'R', 1000, 0}, {'T', 61000, 0}, {'R', 61500, 0}, {'T', 70000, 2000}}},
      {"just under a minute up is not enough", {{'T', 0, 0}, {'R', 1000, 0}, {'T', 60999, 2000}}},
      {"only the first commit after a termination counts",
       {{'T', 0, 0}, {'R', 1000, 0}, {'R', 50000, 0}, {'T', 61000, 0}}},
      {"a commit before any termination changes nothing",
       {{'R', 0, 0}, {'T', 100000, 0}, {'T', 101000, 2000}}},
      {"after starting over the delays start again from two seconds",
       {{'T', 0, 0},
        {'T', 1000, 2000},
        {'T', 4000, 4000},
        {'R', 8000, 0},
        {'T', 100000, 0},
        {'T', 101000, 2000},
        {'T', 104000, 4000}}},
  };
  // An hour past the clock's epoch, so no event falls on a default-constructed time point.
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  for (const auto& timeline : timelines) {
    // A new object for each timeline, or the delays reached in one would carry over into the next.
    CrashRecovery recovery;
    for (const auto& event : timeline.events) {
      auto now = start + std::chrono::milliseconds(event.at_ms);
      if (event.kind == 'R') {
        recovery.returned(now);
      } else {
        // Called once for each termination, since the call itself advances the delay.
        EXPECT_EQ(recovery.terminated(now).count(), event.delay_ms)
            << timeline.what << ", at " << event.at_ms << " ms";
      }
    }
  }
}

}  // namespace
}  // namespace velmora::shell
