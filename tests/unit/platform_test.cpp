// The decisions taken before the engine starts: its rendering path and its web-process sandbox.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/rendering.h"
#include "shell/sandbox.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

constexpr auto kX11 = DisplayProtocol::kX11;
constexpr auto kWayland = DisplayProtocol::kWayland;
const std::optional<EngineVariable> kEngineDefault = std::nullopt;
const std::optional<EngineVariable> kNoDmabuf =
    EngineVariable{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};

TEST(Rendering, DecisionForEachMachine) {
  struct Case {
    bool render_node;
    bool nvidia;
    DisplayProtocol protocol;
    std::optional<std::string> user_dmabuf;
    std::optional<std::string> user_compositing;
    std::optional<EngineVariable> expected;
  };
  const std::optional<std::string> unset;
  const Case cases[] = {
      // A GPU with a render node and an open driver: the engine's default.
      {true, false, kX11, unset, unset, kEngineDefault},
      {true, false, kWayland, unset, unset, kEngineDefault},
      // No render node (virtual machines, remote desktops, no GPU): the non-DMA-BUF path.
      {false, false, kX11, unset, unset, kNoDmabuf},
      {false, false, kWayland, unset, unset, kNoDmabuf},
      // NVIDIA's proprietary driver, with or without a render node.
      {true, true, kX11, unset, unset, kNoDmabuf},
      {true, true, kWayland, unset, unset, kNoDmabuf},
      {false, true, kX11, unset, unset, kNoDmabuf},
      // Whatever the user set stands, on any machine, whichever of the two variables it is.
      {false, false, kX11, "0", unset, kEngineDefault},
      {false, false, kWayland, "1", unset, kEngineDefault},
      {true, true, kX11, "", unset, kEngineDefault},
      {false, false, kX11, unset, "0", kEngineDefault},
      {true, true, kWayland, unset, "1", kEngineDefault},
      {true, false, kX11, "1", unset, kEngineDefault},
      {true, false, kWayland, unset, "0", kEngineDefault},
  };
  for (const auto& c : cases) {
    RenderingFacts facts{c.render_node, c.nvidia, c.protocol, c.user_dmabuf, c.user_compositing};
    EXPECT_EQ(decide_rendering(facts), c.expected)
        << "render node " << c.render_node << ", nvidia " << c.nvidia << ", wayland "
        << (c.protocol == kWayland) << ", user dmabuf " << c.user_dmabuf.value_or("(unset)")
        << ", user compositing " << c.user_compositing.value_or("(unset)");
  }
}

class MachineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-platform-" + std::to_string(getpid()));
    fs::create_directories(root_ / "dri");
    fs::create_directories(root_ / "module");
  }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const fs::path& path, fs::perms perms = fs::perms::owner_read) {
    std::ofstream(path).put('x');
    fs::permissions(path, perms);
  }
  fs::path root_;
};

TEST_F(MachineFiles, RenderingFactsComeFromTheFileSystemAndTheEnvironment) {
  unsetenv(kDisableDmabufRenderer);
  unsetenv(kDisableCompositingMode);
  auto facts = [&] {
    return read_rendering_facts(kWayland, (root_ / "dri").string(), (root_ / "module").string());
  };
  // A card without a render node, and another vendor's module, are not the facts asked for.
  touch(root_ / "dri" / "card0");
  fs::create_directories(root_ / "module" / "nouveau");
  EXPECT_FALSE(facts().render_node);
  EXPECT_FALSE(facts().nvidia_proprietary);
  EXPECT_EQ(facts().protocol, kWayland);

  touch(root_ / "dri" / "renderD128");
  fs::create_directories(root_ / "module" / "nvidia");
  EXPECT_TRUE(facts().render_node);
  EXPECT_TRUE(facts().nvidia_proprietary);

  EXPECT_FALSE(facts().user_disable_dmabuf);
  setenv(kDisableDmabufRenderer, "", 1);
  setenv(kDisableCompositingMode, "0", 1);
  EXPECT_EQ(facts().user_disable_dmabuf, "");
  EXPECT_EQ(facts().user_disable_compositing, "0");
  unsetenv(kDisableDmabufRenderer);
  unsetenv(kDisableCompositingMode);

  // A machine without /dev/dri at all has no render node.
  EXPECT_FALSE(read_rendering_facts(kX11, (root_ / "absent").string()).render_node);
}

TEST(Sandbox, DecisionForEachMachine) {
  struct Case {
    SandboxFacts facts;
    bool enabled;
    const char* notice;
  };
  const Case cases[] = {
      {{true, true, true}, true, ""},
      {{false, true, true},
       false,
       "velmora: web pages run without the sandbox: bubblewrap (bwrap) is not installed"},
      {{true, false, true},
       false,
       "velmora: web pages run without the sandbox: xdg-dbus-proxy is not installed"},
      {{true, true, false},
       false,
       "velmora: web pages run without the sandbox: this system does not allow the namespaces it "
       "needs"},
      {{false, false, false},
       false,
       "velmora: web pages run without the sandbox: bubblewrap (bwrap) is not installed"},
  };
  for (const auto& c : cases) {
    SandboxDecision decision = decide_sandbox(c.facts);
    EXPECT_EQ(decision.enabled, c.enabled) << c.notice;
    EXPECT_EQ(decision.notice, c.notice);
  }
}

TEST_F(MachineFiles, SandboxHelpersMustBeExecutableFiles) {
  const fs::perms runnable = fs::perms::owner_read | fs::perms::owner_exec;
  touch(root_ / "bwrap", runnable);
  touch(root_ / "proxy-not-executable");
  fs::create_directories(root_ / "a-directory");
  struct Case {
    const char* bubblewrap;
    const char* proxy;
    bool bubblewrap_found;
    bool proxy_found;
  };
  const Case cases[] = {
      {"bwrap", "absent", true, false},
      {"absent", "bwrap", false, true},
      {"bwrap", "proxy-not-executable", true, false},
      {"a-directory", "bwrap", false, true},
  };
  for (const auto& c : cases) {
    SandboxFacts facts =
        probe_sandbox({(root_ / c.bubblewrap).string(), (root_ / c.proxy).string()});
    EXPECT_EQ(facts.bubblewrap, c.bubblewrap_found) << c.bubblewrap;
    EXPECT_EQ(facts.dbus_proxy, c.proxy_found) << c.proxy;
    // Without both helpers the namespaces are not even tried: the sandbox is off anyway.
    EXPECT_FALSE(facts.user_namespaces);
  }
}

}  // namespace
}  // namespace velmora::shell
