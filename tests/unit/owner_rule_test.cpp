/*
 * Table-driven checks of the pure rules by which several starts of the program share one data
 * directory. A later start reads the owner's socket address from the lock file's text, sends one
 * fixed message there, and picks its next step from the lock, the address and the time waited. The
 * rules take plain values and give one back, so no lock, socket or clock is needed here.
 */
#include "shell/data/owner_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::shell {
namespace {

using std::chrono::milliseconds;

// An incomplete message is a proper prefix of the expected one, so more bytes may still complete
// it; a malformed one can no longer become it. "open" may go on, "x" is wrong at its first byte.
TEST(HandOverMessage, OnlyTheWholeMessageOpensAWindow) {
  const std::string message(kOpenWindowMessage);
  struct Case {
    std::string received;
    MessageState expected;
  };
  // The row with a NUL passes its length, 12: built from the bare literal, the string would end at
  // "open" and count as incomplete.
  const Case cases[] = {
      {"", MessageState::kIncomplete},
      {"open", MessageState::kIncomplete},
      {message.substr(0, message.size() - 1), MessageState::kIncomplete},
      {message, MessageState::kOpenWindow},
      {message + "x", MessageState::kMalformed},
      {message + message, MessageState::kMalformed},
      {"open-window", MessageState::kIncomplete},  // the newline still to come
      {"open-window\r\n", MessageState::kMalformed},
      {"OPEN-WINDOW\n", MessageState::kMalformed},
      {"open-window https://example.org/\n", MessageState::kMalformed},
      {std::string("open\0window\n", 12), MessageState::kMalformed},
      {"x", MessageState::kMalformed},
      {std::string(4096, 'o'), MessageState::kMalformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_message(c.received), c.expected) << '"' << c.received << '"';
  }
}

// The closing newline marks the text as whole. Without that rule a path cut short would pass for
// an address, and a later start would try the wrong socket.
TEST(OwnerAddress, TheLockFileNamesTheSocketOnlyOnceItIsWhole) {
  struct Case {
    std::string text;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"/run/user/1000/app/0123456789abcdef.sock\n", "/run/user/1000/app/0123456789abcdef.sock"},
      {"/run/user/1000/app/0123\n", "/run/user/1000/app/0123"},
      {"", std::nullopt},                          // the owner has not written yet
      {"/run/user/1000/app/01234", std::nullopt},  // half written
      {"\n", std::nullopt},
      {"relative/path.sock\n", std::nullopt},
      {"/a\n/b\n", std::nullopt},
      {std::string("/a\0b\n", 5), std::nullopt},
      {"/" + std::string(106, 'a') + "\n", "/" + std::string(106, 'a')},  // 107 bytes: fits
      {"/" + std::string(107, 'a') + "\n", std::nullopt},                 // 108: no room for NUL
  };
  for (const auto& c : cases) EXPECT_EQ(owner_address(c.text), c.address) << c.text;
}

TEST(OwnerSocketPath, OnePathPerDirectoryInTheRuntimeDirectory) {
  auto a = owner_socket_path("/run/user/1000", "dating.velmora.client", "/home/u/.local/share/x");
  auto b = owner_socket_path("/run/user/1000", "dating.velmora.client", "/home/u/.local/share/y");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // A trailing slash must not change the result, or two starts would look for different sockets.
  EXPECT_EQ(
      *a, *owner_socket_path("/run/user/1000/", "dating.velmora.client", "/home/u/.local/share/x"));
  EXPECT_TRUE(a->starts_with("/run/user/1000/dating.velmora.client/")) << *a;
  EXPECT_TRUE(a->ends_with(".sock")) << *a;
  // Whatever the directory's path, the name is the same short length.
  auto long_dir = owner_socket_path("/run/user/1000", "dating.velmora.client",
                                    "/home/u/" + std::string(3000, 'd'));
  ASSERT_TRUE(long_dir);
  EXPECT_EQ(long_dir->size(), a->size());
  // A socket address holds 107 bytes of path.
  EXPECT_FALSE(owner_socket_path("/" + std::string(100, 'r'), "dating.velmora.client", "/x"));
  // The case above is too long before any file name: 101 bytes of directory and 23 of
  // "/dating.velmora.client/" make 124.
  EXPECT_FALSE(owner_socket_path("relative", "dating.velmora.client", "/x"));
}

TEST(WindowLabels, TheFirstKeepsItsLabelLaterOnesAreNumbered) {
  EXPECT_EQ(nth_window_label("main", 1), "main");
  EXPECT_EQ(nth_window_label("main", 2), "main-2");
  EXPECT_EQ(nth_window_label("main", 10), "main-10");
}

// The lock is looked at first, then the time-out, then the address. The bound is inclusive: a wait
// of exactly kHandOverTimeout gives up, one millisecond less still hands over.
TEST(StartStep, TheLockDecidesAndTheTimeOutEndsTheWait) {
  struct Case {
    bool holds_lock;
    bool address_known;
    milliseconds waited;
    StartStep expected;
  };
  const Case cases[] = {
      {true, false, milliseconds(0), StartStep::kOwn},
      // The owner died while this start waited: it owns the directory now, however late.
      {true, true, kHandOverTimeout + milliseconds(5000), StartStep::kOwn},
      {false, true, milliseconds(0), StartStep::kHandOver},
      {false, false, milliseconds(0), StartStep::kRetry},  // the owner is still starting
      {false, true, kHandOverTimeout - milliseconds(1), StartStep::kHandOver},
      {false, true, kHandOverTimeout, StartStep::kGiveUp},
      {false, false, kHandOverTimeout, StartStep::kGiveUp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_start_step(c.holds_lock, c.address_known, c.waited), c.expected)
        << c.holds_lock << c.address_known << c.waited.count();
  }
}

}  // namespace
}  // namespace velmora::shell
