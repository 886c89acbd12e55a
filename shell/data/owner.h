#pragma once

// The start's claim on its web data directory (see owner_rule.h for the rule and the message).

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "base/result.h"

namespace velmora::shell {

class DataDirectoryOwner {
 public:
  enum class Outcome {
    kOwner,       // this process owns the directory
    kHandedOver,  // the owner opened a window: this start is done
    kUnowned,     // the directory takes no lock (read-only, no such file system support)
    kNotYet,      // the directory does not exist yet: nobody owns it until it is made
  };
  struct Claim {
    Outcome outcome = Outcome::kUnowned;
    std::unique_ptr<DataDirectoryOwner> owner;  // with kOwner
  };

  // Takes the directory's lock, or hands over to the process that holds it; blocks for at most the
  // hand-over time-out. The error names the directory.
  static Result<Claim> claim(const std::string& data_directory, const std::string& identifier);

  // Stops listening, removes the socket and lets go of the lock.
  ~DataDirectoryOwner();
  DataDirectoryOwner(const DataDirectoryOwner&) = delete;
  DataDirectoryOwner& operator=(const DataDirectoryOwner&) = delete;

  // Answers hand-overs on the main loop from now on: `open_window` runs for each well-formed
  // message from the same user, and the peer is told the window exists when it returns true.
  void serve(std::function<bool()> open_window);

 private:
  struct Peer;
  DataDirectoryOwner(int lock_fd, std::string data_directory);
  void listen(const std::string& identifier);
  static int on_incoming(int fd, unsigned condition, void* self);
  static int on_accept_resumed(void* self);
  static int on_peer_readable(int fd, unsigned condition, void* peer);
  static int on_peer_timeout(void* peer);
  void close_peer(Peer* peer);

  int lock_fd_ = -1;
  std::string data_directory_;
  int listen_fd_ = -1;
  std::string socket_path_;
  unsigned listen_source_ = 0;
  unsigned resume_source_ = 0;  // while accepting waits for descriptors or memory
  std::function<bool()> open_window_;
  std::list<std::unique_ptr<Peer>> peers_;
};

}  // namespace velmora::shell
