#include "shell/data/owner.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/gobject_ptr.h"
#include "shell/data/owner_rule.h"

namespace velmora::shell {
namespace {

// The real lock and socket in a directory of the test's own; no display and no bus.
class DataOwnerTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = g_dir_make_tmp("velmora-owner-XXXXXX", nullptr);
    ASSERT_NE(root_, nullptr);
    data_ = std::string(root_) + "/data";
    ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    // GLib reads the runtime directory once per process: every case shares the first one.
    static const std::string runtime = std::string(root_) + "-runtime";
    mkdir(runtime.c_str(), 0700);
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + std::string(root_) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    g_free(root_);
  }

  // Claims the directory on another thread while this one runs the main loop, as the owner's does.
  Result<DataDirectoryOwner::Claim> claim_meanwhile(const std::function<void()>& each_turn = {}) {
    std::optional<Result<DataDirectoryOwner::Claim>> result;
    std::atomic<bool> done = false;
    std::thread later([&] {
      result.emplace(DataDirectoryOwner::claim(data_, "dating.velmora.client"));
      done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      if (each_turn) each_turn();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    later.join();
    return std::move(*result);
  }

  char* root_ = nullptr;
  std::string data_;
};

TEST_F(DataOwnerTest, TheFirstOwnsALaterOneHandsOverAndTheNextOwnsOnceTheFirstIsGone) {
  auto first = DataDirectoryOwner::claim(data_, "dating.velmora.client");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->outcome, DataDirectoryOwner::Outcome::kOwner);
  int opened = 0;
  first->owner->serve([&] {
    ++opened;
    return true;
  });

  auto later = claim_meanwhile();
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->outcome, DataDirectoryOwner::Outcome::kHandedOver);
  EXPECT_EQ(later->owner, nullptr);
  EXPECT_EQ(opened, 1);

  // The lock file names the socket, and only its owner may enter the socket's directory.
  std::ifstream lock(data_ + "/" + kOwnerLockFile);
  std::string text((std::istreambuf_iterator<char>(lock)), {});
  auto address = owner_address(text);
  ASSERT_TRUE(address) << text;
  struct stat info {};
  GCharPtr directory(g_path_get_dirname(address->c_str()));
  ASSERT_EQ(stat(directory.get(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);

  first->owner.reset();
  auto next = DataDirectoryOwner::claim(data_, "dating.velmora.client");
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->outcome, DataDirectoryOwner::Outcome::kOwner);
}

TEST_F(DataOwnerTest, AnOwnerThatDeclinesIsAskedAgainUntilItIsGone) {
  auto first = DataDirectoryOwner::claim(data_, "dating.velmora.client");
  ASSERT_TRUE(first && first->owner);
  // An owner on its way out opens nothing; once it has let go, the later start owns the directory.
  int asked = 0;
  first->owner->serve([&] {
    ++asked;
    return false;
  });
  auto later = claim_meanwhile([&] {
    if (asked >= 2) first->owner.reset();
  });
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->outcome, DataDirectoryOwner::Outcome::kOwner);
  EXPECT_GE(asked, 2);
}

TEST_F(DataOwnerTest, AnOwnerThatAcceptsNothingEndsTheLaterStartAtTheTimeOut) {
  // A stand-in owner: it holds the lock, names a socket whose one-place queue is already full and
  // never accepts, as a stopped owner does once enough starts have queued.
  const std::string lock_path = data_ + "/" + kOwnerLockFile;
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const std::string path = std::string(root_) + "/owner.socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  const std::string text = path + "\n";
  ASSERT_EQ(pwrite(lock, text.data(), text.size(), 0), ssize_t(text.size()));
  std::vector<int> queued;
  for (;;) {
    int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN);  // the queue is full: a blocking connect would wait now
      close(filler);
      break;
    }
    queued.push_back(filler);
    ASSERT_LT(queued.size(), 64u);
  }

  // A connect still waiting after 20 s is woken by closing the socket, so a failing case ends.
  const auto started = std::chrono::steady_clock::now();
  bool overdue = false;
  auto later = claim_meanwhile([&] {
    if (!overdue && std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) {
      overdue = true;
      close(listener);
    }
  });
  const auto waited = std::chrono::steady_clock::now() - started;
  if (!overdue) close(listener);
  for (int fd : queued) close(fd);
  close(lock);

  ASSERT_FALSE(overdue) << "the later start was still waiting 20 s on";
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().message.find("did not open a window within 10 s"), std::string::npos)
      << later.error().message;
  EXPECT_GE(waited, kHandOverTimeout);
}

TEST_F(DataOwnerTest, AnOwnerOutOfDescriptorsPausesInsteadOfSpinningAndServesOnceItHasThem) {
  auto first = DataDirectoryOwner::claim(data_, "dating.velmora.client");
  ASSERT_TRUE(first && first->owner);
  int opened = 0;
  first->owner->serve([&] {
    ++opened;
    return true;
  });
  std::ifstream lock(data_ + "/" + kOwnerLockFile);
  auto path = owner_address(std::string((std::istreambuf_iterator<char>(lock)), {}));
  ASSERT_TRUE(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(send(peer, kOpenWindowMessage.data(), kOpenWindowMessage.size(), 0),
            ssize_t(kOpenWindowMessage.size()));

  // Every descriptor taken: the owner cannot accept the queued connection.
  rlimit limits{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
  const rlimit saved = limits;
  limits.rlim_cur = rlim_t(peer) + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limits), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int open_errno = errno;
  int dispatched = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    if (g_main_context_iteration(nullptr, FALSE)) {
      ++dispatched;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(open_errno, EMFILE);
  EXPECT_LE(dispatched, 2) << "the main loop kept waking for a connection it could not accept";
  EXPECT_EQ(opened, 0);

  // Descriptors back: the hand-over is served after the pause, within its time-out.
  const auto deadline = std::chrono::steady_clock::now() + kHandOverTimeout;
  while (opened == 0 && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(opened, 1);
  char answer[16] = {};
  EXPECT_EQ(recv(peer, answer, sizeof answer, 0), ssize_t(kWindowOpenedAnswer.size()));
  EXPECT_EQ(std::string_view(answer), kWindowOpenedAnswer);
  close(peer);
}

}  // namespace
}  // namespace velmora::shell
