#include "shell/data_owner.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "base/gobject_ptr.h"
#include "shell/ownership.h"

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

}  // namespace
}  // namespace velmora::shell
