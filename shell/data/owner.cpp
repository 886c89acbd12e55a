#include "shell/data/owner.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "shell/data/owner_rule.h"
#include "shell/data/storage.h"

namespace velmora::shell {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kRetryInterval{20};

// The lock file, made private when it is new. A directory this user cannot write to still takes a
// lock on an existing file; without one the start runs unowned (its data is not saved anyway).
int open_lock_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

std::string read_lock_file(int fd) {
  char text[256];
  ssize_t n = pread(fd, text, sizeof text, 0);
  return n > 0 ? std::string(text, size_t(n)) : std::string();
}

bool same_user(int socket_fd) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  return getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // fits: checked by the rule
  return address;
}

// One attempt: true once the owner said the window exists. False when it cannot be reached, is
// not this user, closed without answering or did not answer by `deadline`.
bool hand_over(const std::string& path, Clock::time_point deadline) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = socket_address(path);
  // An owner that accepts nothing (stopped, say) fills its queue, and a local connect to a full
  // queue waits without end unless the socket has a send time-out.
  auto until = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  until = std::max(until, std::chrono::microseconds(1000));
  timeval limit{time_t(until.count() / 1'000'000), suseconds_t(until.count() % 1'000'000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool answered = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && same_user(fd) &&
      send(fd, kOpenWindowMessage.data(), kOpenWindowMessage.size(), MSG_NOSIGNAL) ==
          ssize_t(kOpenWindowMessage.size())) {
    std::string answer;
    while (answer.size() < kWindowOpenedAnswer.size()) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      pollfd wait{fd, POLLIN, 0};
      if (left <= 0 || poll(&wait, 1, int(left)) <= 0) break;
      char buffer[16];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, size_t(n));
    }
    answered = answer == kWindowOpenedAnswer;
  }
  close(fd);
  return answered;
}

// The user's own directory for the sockets: created private, and used only when it is this user's
// and nobody else can enter it.
bool private_directory(const std::string& path) {
  if (Status made = ensure_directory(path); !made) return false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    return false;
  }
  return (info.st_mode & 077) == 0 || chmod(path.c_str(), 0700) == 0;
}

}  // namespace

struct DataDirectoryOwner::Peer {
  DataDirectoryOwner* owner;
  int fd;
  std::string received;
  unsigned read_source = 0;
  unsigned timeout_source = 0;
};

DataDirectoryOwner::DataDirectoryOwner(int lock_fd, std::string data_directory)
    : lock_fd_(lock_fd), data_directory_(std::move(data_directory)) {}

Result<DataDirectoryOwner::Claim> DataDirectoryOwner::claim(const std::string& data_directory,
                                                            const std::string& identifier) {
  int fd = open_lock_file(join_path(data_directory, kOwnerLockFile));
  if (fd < 0) return Claim{};

  const auto start = Clock::now();
  for (;;) {
    bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!taken && errno != EWOULDBLOCK) {
      close(fd);
      return Claim{};
    }
    std::optional<std::string> address;
    if (!taken) address = owner_address(read_lock_file(fd));
    auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    switch (next_start_step(taken, address.has_value(), waited)) {
      case StartStep::kOwn: {
        std::unique_ptr<DataDirectoryOwner> owner(new DataDirectoryOwner(fd, data_directory));
        owner->listen(identifier);
        return Claim{Outcome::kOwner, std::move(owner)};
      }
      case StartStep::kHandOver:
        if (hand_over(*address, start + kHandOverTimeout)) {
          close(fd);
          return Claim{Outcome::kHandedOver, nullptr};
        }
        break;
      case StartStep::kRetry:
        break;
      case StartStep::kGiveUp:
        close(fd);
        return Error{"the Velmora program that uses the web data directory " + data_directory +
                     " did not open a window within " +
                     std::to_string(kHandOverTimeout.count() / 1000) + " s"};
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
}

void DataDirectoryOwner::listen(const std::string& identifier) {
  // What a start before this one wrote is no longer true.
  if (ftruncate(lock_fd_, 0) != 0) return;  // a read-only lock: nobody can be told the address
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(data_directory_.c_str(), nullptr), free);
  if (!resolved) return;
  std::string runtime = g_get_user_runtime_dir();
  if (!private_directory(join_path(runtime, identifier))) return;
  auto path = owner_socket_path(runtime, identifier, resolved.get());
  if (!path) return;

  // A socket left by an owner that was killed is this user's and stale: the lock says so.
  unlink(path->c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_un address = socket_address(*path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    close(fd);
    return;
  }
  std::string text = *path + "\n";
  if (pwrite(lock_fd_, text.data(), text.size(), 0) != ssize_t(text.size())) {
    close(fd);
    unlink(path->c_str());
    return;
  }
  listen_fd_ = fd;
  socket_path_ = *path;
}

DataDirectoryOwner::~DataDirectoryOwner() {
  while (!peers_.empty()) close_peer(peers_.front().get());
  g_clear_handle_id(&listen_source_, g_source_remove);
  g_clear_handle_id(&resume_source_, g_source_remove);
  if (listen_fd_ >= 0) {
    // Removed while the lock is still held, so it is never a newer owner's socket.
    unlink(socket_path_.c_str());
    close(listen_fd_);
    if (ftruncate(lock_fd_, 0) != 0) {
      // The next owner truncates it anyway.
    }
  }
  close(lock_fd_);
}

void DataDirectoryOwner::serve(std::function<bool()> open_window) {
  open_window_ = std::move(open_window);
  if (listen_fd_ >= 0 && listen_source_ == 0) {
    listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, GUnixFDSourceFunc(on_incoming), this);
  }
}

int DataDirectoryOwner::on_incoming(int listen_fd, unsigned, void* data) {
  auto* self = static_cast<DataDirectoryOwner*>(data);
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN) break;
      // Out of descriptors or memory: the connection stays queued and the socket readable, so
      // listening on would spin the main loop. Accepting resumes after a pause.
      self->listen_source_ = 0;
      self->resume_source_ = g_timeout_add(guint(kAcceptPause.count()), on_accept_resumed, self);
      return G_SOURCE_REMOVE;
    }
    if (!same_user(fd) || self->peers_.size() >= kMaxPendingMessages) {
      close(fd);
      continue;
    }
    auto peer = std::make_unique<Peer>(Peer{self, fd, {}, 0, 0});
    Peer* p = peer.get();
    p->read_source = g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   GUnixFDSourceFunc(on_peer_readable), p);
    p->timeout_source = g_timeout_add(guint(kMessageTimeout.count()), on_peer_timeout, p);
    self->peers_.push_back(std::move(peer));
  }
  return G_SOURCE_CONTINUE;
}

int DataDirectoryOwner::on_accept_resumed(void* data) {
  auto* self = static_cast<DataDirectoryOwner*>(data);
  self->resume_source_ = 0;
  self->listen_source_ =
      g_unix_fd_add(self->listen_fd_, G_IO_IN, GUnixFDSourceFunc(on_incoming), self);
  return G_SOURCE_REMOVE;
}

int DataDirectoryOwner::on_peer_readable(int fd, unsigned, void* data) {
  auto* peer = static_cast<Peer*>(data);
  DataDirectoryOwner* self = peer->owner;
  // One byte more than the message can hold: a longer text is malformed, and never buffered.
  char buffer[64];
  size_t room = kOpenWindowMessage.size() + 1 - peer->received.size();
  ssize_t n = recv(fd, buffer, std::min(room, sizeof buffer), 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    peer->read_source = 0;
    self->close_peer(peer);
    return G_SOURCE_REMOVE;
  }
  peer->received.append(buffer, size_t(n));
  MessageState state = read_message(peer->received);
  if (state == MessageState::kIncomplete) return G_SOURCE_CONTINUE;
  // A start that gave up waiting (this process was stopped, say) has closed its end: a window
  // opened now would come after its error.
  pollfd peer_end{fd, POLLRDHUP, 0};
  bool gone = poll(&peer_end, 1, 0) > 0 && (peer_end.revents & (POLLRDHUP | POLLHUP)) != 0;
  if (state == MessageState::kOpenWindow && !gone && self->open_window_ && self->open_window_()) {
    // A few bytes into an empty socket buffer: never blocks.
    ssize_t sent = send(fd, kWindowOpenedAnswer.data(), kWindowOpenedAnswer.size(), MSG_NOSIGNAL);
    (void)sent;
  }
  peer->read_source = 0;
  self->close_peer(peer);
  return G_SOURCE_REMOVE;
}

int DataDirectoryOwner::on_peer_timeout(void* data) {
  auto* peer = static_cast<Peer*>(data);
  peer->timeout_source = 0;
  peer->owner->close_peer(peer);
  return G_SOURCE_REMOVE;
}

void DataDirectoryOwner::close_peer(Peer* peer) {
  g_clear_handle_id(&peer->read_source, g_source_remove);
  g_clear_handle_id(&peer->timeout_source, g_source_remove);
  close(peer->fd);
  peers_.remove_if([peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
}

}  // namespace velmora::shell
