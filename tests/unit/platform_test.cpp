// Decisions taken from the machine and the desktop: the engine's rendering path, its web-process
// sandbox, the appearance.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/appearance.h"
#include "shell/rendering.h"
#include "shell/sandbox.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// The two answers a decision can have: no value leaves the engine's environment as it is, a value
// names the one variable to set and its text.
const std::optional<EngineVariable> kEngineDefault = std::nullopt;
const std::optional<EngineVariable> kNoDmabuf =
    EngineVariable{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};

// The user's own setting outranks the machine. Only when neither variable is set do the render
// node and the driver count, and then either a missing node or the proprietary driver is enough
// for the fallback.
TEST(Rendering, DecisionForEachMachine) {
  struct Case {
    bool render_node;
    bool nvidia;
    std::optional<std::string> user_dmabuf;
    std::optional<std::string> user_compositing;
    std::optional<EngineVariable> expected;
  };
  // Unset and empty are different facts: the row with "" expects the user's empty value to stand,
  // even on an NVIDIA machine that would otherwise get the fallback.
  const std::optional<std::string> unset;
  const Case cases[] = {
      // A GPU with a render node and an open driver: the engine's default.
      {true, false, unset, unset, kEngineDefault},
      // No render node (virtual machines, remote desktops, no GPU): the non-DMA-BUF path.
      {false, false, unset, unset, kNoDmabuf},
      // NVIDIA's proprietary driver, with or without a render node.
      {true, true, unset, unset, kNoDmabuf},
      {false, true, unset, unset, kNoDmabuf},
      // Whatever the user set stands, on any machine, whichever of the two variables it is.
      {false, false, "0", unset, kEngineDefault},
      {false, false, "1", unset, kEngineDefault},
      {true, true, "", unset, kEngineDefault},
      {false, false, unset, "0", kEngineDefault},
      {true, true, unset, "1", kEngineDefault},
      {true, false, "1", unset, kEngineDefault},
      {true, false, unset, "0", kEngineDefault},
  };
  for (const auto& c : cases) {
    // The facts are filled by position, so this order has to follow the fields of RenderingFacts;
    // swapping two of the same type would still compile.
    RenderingFacts facts{c.render_node, c.nvidia, c.user_dmabuf, c.user_compositing};
    EXPECT_EQ(decide_rendering(facts), c.expected)
        << "render node " << c.render_node << ", nvidia " << c.nvidia << ", user dmabuf "
        << c.user_dmabuf.value_or("(unset)") << ", user compositing "
        << c.user_compositing.value_or("(unset)");
  }
}

// Gives each test a directory tree of its own to play the machine's files, so the results do not
// depend on the computer that runs the tests.
class MachineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's tree.
    root_ = fs::temp_directory_path() / ("velmora-platform-" + std::to_string(getpid()));
    fs::create_directories(root_ / "dri");
    fs::create_directories(root_ / "module");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The temporary stream closes at the end of its statement, so the byte is written before the
  // permissions change. By default the file ends up readable but not executable, which the sandbox
  // test relies on.
  void touch(const fs::path& path, fs::perms perms = fs::perms::owner_read) {
    std::ofstream(path).put('x');
    fs::permissions(path, perms);
  }
  fs::path root_;
};

TEST_F(MachineFiles, RenderingFactsComeFromTheFileSystemAndTheEnvironment) {
  Environment environment = Environment::of({});
  // Captures by reference and reads anew on each call, so every check sees the files and the
  // environment as they are at that moment.
  auto facts = [&] {
    return read_rendering_facts(environment, (root_ / "dri").string(), (root_ / "module").string());
  };
  // A card without a render node, and another vendor's module, are not the facts asked for.
  touch(root_ / "dri" / "card0");
  fs::create_directories(root_ / "module" / "nouveau");
  EXPECT_FALSE(facts().render_node);
  EXPECT_FALSE(facts().nvidia_proprietary);

  touch(root_ / "dri" / "renderD128");
  fs::create_directories(root_ / "module" / "nvidia");
  EXPECT_TRUE(facts().render_node);
  EXPECT_TRUE(facts().nvidia_proprietary);

  // These two ask whether a value is there at all; the comparisons after the next assignment also
  // need the exact text, so an empty setting has to arrive as "" and not as unset.
  EXPECT_FALSE(facts().user_disable_dmabuf);
  EXPECT_FALSE(facts().user_disable_compositing);
  environment = Environment::of({{kDisableDmabufRenderer, ""}, {kDisableCompositingMode, "0"}});
  EXPECT_EQ(facts().user_disable_dmabuf, "");
  EXPECT_EQ(facts().user_disable_compositing, "0");

  // A machine without /dev/dri at all has no render node.
  EXPECT_FALSE(read_rendering_facts(environment, (root_ / "absent").string()).render_node);
}

// A machine where the sandbox works for a user without privileges; each row changes one fact.
SandboxFacts working_machine() {
  // The facts not named here, such as root or proc_masked, keep their defaults, and the table
  // below counts on those being false.
  SandboxFacts f;
  f.bubblewrap = f.dbus_proxy = f.seccomp_filters = f.runtime_directory = f.namespace_limits = true;
  f.user_namespaces = true;
  return f;
}

// Some facts make up for others. Setuid bubblewrap, or root with its capabilities, does without
// user namespaces; Flatpak or Snap does without bubblewrap; a container marker excuses missing
// user namespaces but not missing bubblewrap.
TEST(Sandbox, DecisionForEachMachine) {
  const std::string off = "velmora: web pages run without the sandbox: ";
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(SandboxFacts&);
    std::string notice;  // empty: the sandbox is on
  };
  const Case cases[] = {
      {"a desktop user", [](SandboxFacts&) {}, ""},
      {"no bubblewrap", [](SandboxFacts& f) { f.bubblewrap = false; },
       off + "bubblewrap (bwrap) is not installed"},
      {"no D-Bus proxy", [](SandboxFacts& f) { f.dbus_proxy = false; },
       off + "xdg-dbus-proxy is not installed"},
      {"a kernel without seccomp filters", [](SandboxFacts& f) { f.seccomp_filters = false; },
       off + "seccomp filters are not available"},
      {"already under a seccomp filter", [](SandboxFacts& f) { f.under_seccomp = true; },
       off + "seccomp filters are not available"},
      {"no runtime directory", [](SandboxFacts& f) { f.runtime_directory = false; },
       off + "the runtime directory cannot be created"},
      {"a namespace limit of 0", [](SandboxFacts& f) { f.namespace_limits = false; },
       off + "this system does not allow the namespaces it needs"},
      {"user namespaces off", [](SandboxFacts& f) { f.user_namespaces = false; },
       off + "unprivileged user namespaces are not allowed"},
      {"a masked /proc", [](SandboxFacts& f) { f.proc_masked = true; },
       off + "parts of /proc are masked"},
      {"setuid bubblewrap without user namespaces",
       [](SandboxFacts& f) { f.bubblewrap_setuid = true, f.user_namespaces = false; }, ""},
      {"root with its capabilities, user namespaces off",
       [](SandboxFacts& f) { f.root = f.admin_capabilities = true, f.user_namespaces = false; },
       ""},
      {"root without them (a container)", [](SandboxFacts& f) { f.root = true; },
       off + "root without the capabilities it needs"},
      {"flatpak or snap, even without bubblewrap",
       [](SandboxFacts& f) { f.flatpak_or_snap = true, f.bubblewrap = false; }, ""},
      {"a container marker with bubblewrap",
       [](SandboxFacts& f) { f.container_marker = true, f.user_namespaces = false; }, ""},
      {"a container marker without bubblewrap",
       [](SandboxFacts& f) { f.container_marker = true, f.bubblewrap = false; },
       off + "bubblewrap (bwrap) is not installed"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, so one row's change cannot reach the next.
    SandboxFacts facts = working_machine();
    c.change(facts);
    SandboxDecision decision = decide_sandbox(facts);
    // The notice and the switch have to agree: text exactly when the sandbox is off.
    EXPECT_EQ(decision.enabled, c.notice.empty()) << c.what;
    EXPECT_EQ(decision.notice, c.notice) << c.what;
  }
}

// The fixture's directory stands in for the root of the file system. The first part builds a
// machine where everything works; the rest changes files one after another and checks the fact
// each change should flip.
TEST_F(MachineFiles, SandboxFactsComeFromFiles) {
  // Opening the stream truncates, so a second write to the same path replaces the whole file, as
  // the later steps need.
  auto write = [&](const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  };
  const fs::perms runnable = fs::perms::owner_read | fs::perms::owner_exec;
  touch(root_ / "bwrap", runnable);
  touch(root_ / "not-executable");
  write("proc/self/status",
        "Name:\tvelmora\nUid:\t1000\t1000\t1000\t1000\n"
        "CapEff:\t0000000000000000\nSeccomp:\t0\n");
  write("proc/sys/kernel/seccomp/actions_avail", "kill_process kill_thread trap errno log allow\n");
  // All six limits start above zero, so that a single zero further down is what turns the fact
  // false.
  for (const char* kind : {"user", "mnt", "pid", "net", "uts", "ipc"}) {
    write(std::string("proc/sys/user/max_") + kind + "_namespaces", "63000\n");
  }
  // The second mount lies below /proc without hiding anything the sandbox needs, so it must not
  // count as masking; the /null mount over /proc/kcore further down must.
  write("proc/self/mountinfo",
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "23 22 0:22 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n");
  const Environment no_variables = Environment::of({});
  Environment environment = no_variables;
  std::string runtime = (root_ / "run" / "user").string();
  // One runnable file serves as both programs, since only its presence and mode matter here. The
  // runtime path and the environment are captured by reference and may change between calls.
  auto facts = [&](const char* bubblewrap = "bwrap", const char* proxy = "bwrap") {
    return read_sandbox_facts({(root_ / bubblewrap).string(), (root_ / proxy).string(),
                               root_.string(), runtime, environment});
  };
  SandboxFacts f = facts();
  EXPECT_TRUE(f.bubblewrap && f.dbus_proxy && f.seccomp_filters && f.namespace_limits &&
              f.user_namespaces && f.runtime_directory);
  EXPECT_FALSE(f.bubblewrap_setuid || f.root || f.admin_capabilities || f.under_seccomp ||
               f.proc_masked || f.flatpak_or_snap || f.container_marker);
  EXPECT_TRUE(decide_sandbox(f).enabled);
  // Reading the facts has a side effect: the runtime directory is tested by creating it, and
  // neither "run" nor anything under it existed before.
  EXPECT_TRUE(fs::is_directory(root_ / "run" / "user" / "webkitgtk"));

  // The socket directory cannot be made under a file.
  runtime = (root_ / "not-executable").string();
  EXPECT_FALSE(facts().runtime_directory);
  runtime = (root_ / "run" / "user").string();

  // A Snap is known by all three of its variables.
  environment = Environment::of({{"SNAP", "/snap/velmora/1"}, {"SNAP_NAME", "velmora"}});
  EXPECT_FALSE(facts().flatpak_or_snap);
  environment = Environment::of(
      {{"SNAP", "/snap/velmora/1"}, {"SNAP_NAME", "velmora"}, {"SNAP_REVISION", "1"}});
  EXPECT_TRUE(facts().flatpak_or_snap);
  // Back to no variables, or the Snap ones would also satisfy the flatpak_or_snap check at the
  // end, which is there for the .flatpak-info file.
  environment = no_variables;

  EXPECT_FALSE(facts("absent").bubblewrap);
  EXPECT_FALSE(facts("bwrap", "not-executable").dbus_proxy);
  EXPECT_FALSE(facts("bwrap", ".").dbus_proxy);  // a directory

  // From here on the changes pile up, so each check looks only at the fact its own file decides.
  // One limit of zero among the six is enough.
  write("proc/sys/user/max_net_namespaces", "0\n");
  EXPECT_FALSE(facts().namespace_limits);
  write("proc/sys/kernel/unprivileged_userns_clone", "0\n");
  EXPECT_FALSE(facts().user_namespaces);
  write("proc/self/mountinfo",
        "22 1 0:21 / /proc rw - proc proc rw\n"
        "24 22 0:5 /null /proc/kcore rw - devtmpfs udev rw\n");
  EXPECT_TRUE(facts().proc_masked);
  // Replaces the status of an ordinary user with that of root, with capabilities in effect and a
  // seccomp filter already active (mode 2).
  write("proc/self/status", "Uid:\t0\t0\t0\t0\nCapEff:\t000001ffffffffff\nSeccomp:\t2\n");
  f = facts();
  EXPECT_TRUE(f.root && f.admin_capabilities && f.under_seccomp);
  // Both marker files are empty: being there is what counts.
  write("run/.containerenv", "");
  write(".flatpak-info", "");
  f = facts();
  EXPECT_TRUE(f.container_marker && f.flatpak_or_snap);
}

TEST(Appearance, OneMeansDarkAnythingElseLight) {
  EXPECT_EQ(dark_from_color_scheme(1u), true);
  EXPECT_EQ(dark_from_color_scheme(0u), false);
  EXPECT_EQ(dark_from_color_scheme(2u), false);
  // With no setting to read, the answer stays open instead of falling to light.
  EXPECT_EQ(dark_from_color_scheme(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velmora::shell
