#pragma once

// One program per web data directory. The first start owns the directory for as long as it runs;
// a later start for the same directory asks the owner to open one more window and ends. The
// engine assumes one network process per data directory: two would each rewrite the cookie file
// from memory and lose what the other wrote.
//
// The owner holds an exclusive lock on a file in the directory (the kernel drops it with the
// process, however it ends) and listens on a local socket whose path it writes into that file. A
// later start that finds the lock taken reads the path, connects, checks that the owner is the same
// user, sends the one message there is and waits for the answer.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// In the web data directory.
inline constexpr const char* kOwnerLockFile = "owner.lock";

// The whole message: it means "open a window" and carries nothing else.
inline constexpr std::string_view kOpenWindowMessage = "open-window\n";
// The owner's answer once the window exists.
inline constexpr std::string_view kWindowOpenedAnswer = "opened\n";

// How long a later start waits for an owner that holds the lock to open its window.
inline constexpr std::chrono::milliseconds kHandOverTimeout{10'000};
// How long the owner waits for a connected peer to send its message.
inline constexpr std::chrono::milliseconds kMessageTimeout{2'000};
// How long the owner stops accepting when it has no descriptor or memory left for a connection.
inline constexpr std::chrono::milliseconds kAcceptPause{1'000};
// Connections the owner reads at once; more are closed unread.
inline constexpr unsigned kMaxPendingMessages = 8;

enum class MessageState {
  kIncomplete,  // a beginning of the message: read on
  kOpenWindow,  // exactly the message
  kMalformed,   // anything else, a longer text included: closed unanswered
};
MessageState read_message(std::string_view received);

// The socket's path: a name derived from the directory's resolved path, in the user's runtime
// directory. Nothing when it would not fit a local socket address.
std::optional<std::string> owner_socket_path(std::string_view runtime_directory,
                                             std::string_view identifier,
                                             std::string_view resolved_data_directory);

// The lock file holds the owner's socket path and a newline once the owner listens; a path that
// is not absolute, not whole or too long for a socket address is no address.
std::optional<std::string> owner_address(std::string_view lock_file_text);

// The label of the n-th window built from a definition labelled `base` (n from 1): the first keeps
// the definition's label, later ones are `base-n`. Labels are never reused within a run.
std::string nth_window_label(std::string_view base, unsigned n);

// What a start does next, from what it has found so far.
enum class StartStep {
  kOwn,       // it holds the lock: it is the owner
  kHandOver,  // another holds it and its address is known: send the message
  kRetry,     // another holds it but does not listen yet, or did not answer: look again shortly
  kGiveUp,    // the owner did not open a window within the time-out
};
StartStep next_start_step(bool holds_lock, bool address_known, std::chrono::milliseconds waited);

}  // namespace velmora::shell
