#include "shell/data/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace velmora::shell {
namespace {

StorageEnvironment fake(std::map<std::string, std::string> vars,
                        std::optional<std::string> user_home) {
  return {
      Environment::of({vars.begin(), vars.end()}),
      [user_home] { return user_home; },
  };
}

TEST(WebDataDirectory, FollowsTheXdgRule) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::optional<std::string> user_home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absolute XDG_DATA_HOME",
       {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
       "/pw",
       "/x/data/dating.velmora.client"},
      {"trailing slash",
       {{"XDG_DATA_HOME", "/x/data/"}},
       std::nullopt,
       "/x/data/dating.velmora.client"},
      {"relative XDG_DATA_HOME",
       {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
       "/pw",
       "/home/u/.local/share/dating.velmora.client"},
      {"empty XDG_DATA_HOME",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
       "/pw",
       "/home/u/.local/share/dating.velmora.client"},
      {"HOME unset", {}, "/pw", "/pw/.local/share/dating.velmora.client"},
      {"HOME empty", {{"HOME", ""}}, "/pw", "/pw/.local/share/dating.velmora.client"},
      {"no home at all", {{"XDG_DATA_HOME", "rel"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_data_directory(fake(c.vars, c.user_home), "dating.velmora.client"), c.expected)
        << c.what;
  }
}

class StorageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-storage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  std::string root_;
  mode_t old_umask_ = 0;
};

TEST_F(StorageFiles, CreatesMissingParentsPrivately) {
  std::string dir = root_ + "/a/b/dating.velmora.client";
  ASSERT_TRUE(ensure_directory(dir).ok());
  EXPECT_EQ(mode_of(root_ + "/a"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // Existing directories are reused as they are.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_TRUE(ensure_directory(dir).ok());
  EXPECT_EQ(mode_of(dir), 0755u);
}

TEST_F(StorageFiles, ReportsAFileInTheWay) {
  std::ofstream(root_ + "/blocker") << "x";
  auto made = ensure_directory(root_ + "/blocker/dating.velmora.client");
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().message.find(root_ + "/blocker"), std::string::npos);
  EXPECT_NE(made.error().message.find("Not a directory"), std::string::npos)
      << made.error().message;
  EXPECT_FALSE(ensure_directory(root_ + "/blocker").ok());
}

TEST_F(StorageFiles, CookieFileIsCreatedPrivateAndKeptOtherwise) {
  std::string cookies = root_ + "/cookies";
  ASSERT_TRUE(ensure_private_file(cookies).ok());
  EXPECT_EQ(mode_of(cookies), 0600u);

  std::string existing = root_ + "/existing";
  std::ofstream(existing) << "# Netscape HTTP Cookie File\n";
  ASSERT_EQ(chmod(existing.c_str(), 0644), 0);
  ASSERT_TRUE(ensure_private_file(existing).ok());
  EXPECT_EQ(mode_of(existing), 0644u);
  std::ifstream in(existing);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "# Netscape HTTP Cookie File");

  EXPECT_FALSE(ensure_private_file(root_ + "/missing/cookies").ok());
}

TEST(Saveable, ReasonsNameWhatIsWrong) {
  struct Case {
    SaveFacts facts;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{0, 1ull << 30}, std::nullopt},
      {{0, kLeastFreeBytes}, std::nullopt},
      {{0, kLeastFreeBytes - 1}, "only 9 MiB free on its file system"},
      {{0, 0}, "only 0 MiB free on its file system"},
      {{EROFS, 1ull << 30}, "the directory is not writable (Read-only file system)"},
      // Both wrong: the write that cannot happen at all is the one to say.
      {{EACCES, 0}, "the directory is not writable (Permission denied)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unsaveable_reason(c.facts), c.expected)
        << c.facts.write_error << " " << c.facts.free_bytes;
  }
}

TEST_F(StorageFiles, SaveFactsOfARealDirectory) {
  SaveFacts facts = read_save_facts(root_);
  EXPECT_EQ(facts.write_error, 0);
  EXPECT_GT(facts.free_bytes, 0u);
  EXPECT_EQ(read_save_facts(root_ + "/missing").write_error, ENOENT);
}

}  // namespace
}  // namespace velmora::shell
