#include "shell/sandbox.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "base/file.h"

namespace velmora::shell {

namespace {

// The files of /proc read here are a few kilobytes; a mount table of many thousand lines fits.
std::optional<std::string> read_file(const std::string& path) {
  return velmora::read_file(path, size_t(16) << 20);
}

// A number from a file of /proc; nothing when the file is absent (an older or another kernel).
std::optional<long> read_number(const std::string& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return std::strtol(text->c_str(), nullptr, 10);
}

bool executable_file(const std::string& path, bool* setuid_root = nullptr) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0) {
    return false;
  }
  if (setuid_root != nullptr) *setuid_root = (info.st_mode & S_ISUID) != 0 && info.st_uid == 0;
  return true;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

SandboxDecision decide_sandbox(const SandboxFacts& f) {
  auto off = [](const char* why) {
    return SandboxDecision{false,
                           std::string("velmora: web pages run without the sandbox: ") + why};
  };
  const SandboxDecision on{true, {}};
  // Inside these the engine picks the packaging's own sandbox, or none, and never aborts.
  if (f.flatpak_or_snap) return on;
  if (!f.bubblewrap) return off("bubblewrap (bwrap) is not installed");
  // In such a container the engine tries the launcher once itself and falls back quietly.
  if (f.container_marker) return on;
  if (!f.dbus_proxy) return off("xdg-dbus-proxy is not installed");
  if (!f.seccomp_filters || f.under_seccomp) return off("seccomp filters are not available");
  if (!f.runtime_directory) return off("the runtime directory cannot be created");
  if (!f.namespace_limits) return off("this system does not allow the namespaces it needs");
  // As root the launcher needs no user namespace, but the capabilities to make the others.
  if (f.root) return f.admin_capabilities ? on : off("root without the capabilities it needs");
  if (f.bubblewrap_setuid) return on;
  if (!f.user_namespaces) return off("unprivileged user namespaces are not allowed");
  if (f.proc_masked) return off("parts of /proc are masked");
  return on;
}

SandboxFacts read_sandbox_facts(const SandboxPaths& paths) {
  SandboxFacts f;
  const std::string& root = paths.root;
  f.bubblewrap = executable_file(paths.bubblewrap, &f.bubblewrap_setuid);
  f.dbus_proxy = executable_file(paths.dbus_proxy);
  auto variable = [&](const char* name) { return paths.environment.get(name).has_value(); };
  f.flatpak_or_snap = exists(root + "/.flatpak-info") ||
                      (variable("SNAP") && variable("SNAP_NAME") && variable("SNAP_REVISION"));
  f.container_marker = exists(root + "/run/.containerenv");

  unsigned uid = 1, euid = 1;
  unsigned long long capabilities = 0;
  int seccomp = 0;
  if (auto status = read_file(root + "/proc/self/status")) {
    std::istringstream lines(*status);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("Uid:")) std::sscanf(line.c_str() + 4, "%u %u", &uid, &euid);
      if (line.starts_with("CapEff:")) capabilities = std::strtoull(line.c_str() + 7, nullptr, 16);
      if (line.starts_with("Seccomp:")) seccomp = std::atoi(line.c_str() + 8);
    }
  }
  constexpr unsigned long long kSysAdmin = 1ull << 21, kNetAdmin = 1ull << 12;
  f.root = uid == 0 && euid == 0;
  f.admin_capabilities = (capabilities & kSysAdmin) && (capabilities & kNetAdmin);
  f.under_seccomp = seccomp == 2;
  f.seccomp_filters =
      read_file(root + "/proc/sys/kernel/seccomp/actions_avail").value_or("").find("errno") !=
      std::string::npos;

  f.namespace_limits = true;
  for (const char* kind : {"mnt", "pid", "net", "uts", "ipc"}) {
    if (read_number(root + "/proc/sys/user/max_" + std::string(kind) + "_namespaces") == 0) {
      f.namespace_limits = false;
    }
  }
  f.user_namespaces =
      read_number(root + "/proc/sys/user/max_user_namespaces").value_or(1) != 0 &&
      read_number(root + "/proc/sys/kernel/unprivileged_userns_clone").value_or(1) != 0 &&
      read_number(root + "/proc/sys/kernel/apparmor_restrict_unprivileged_userns").value_or(0) != 1;

  if (auto mounts = read_file(root + "/proc/self/mountinfo")) {
    std::istringstream lines(*mounts);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string id, parent, device, mount_root, mount_point, type;
      fields >> id >> parent >> device >> mount_root >> mount_point;
      if (auto dash = line.find(" - "); dash != std::string::npos) {
        std::istringstream(line.substr(dash + 3)) >> type;
      }
      if (mount_point.starts_with("/proc/") && type != "binfmt_misc" && type != "autofs") {
        f.proc_masked = true;
      }
    }
  }

  // The engine makes this directory for its proxies' sockets; making it now is the exact test,
  // also for root, for whom access() alone says yes to anything.
  std::string sockets = (paths.runtime_directory.empty() ? std::string(g_get_user_runtime_dir())
                                                         : paths.runtime_directory) +
                        "/webkitgtk";
  f.runtime_directory =
      g_mkdir_with_parents(sockets.c_str(), 0700) == 0 && access(sockets.c_str(), W_OK | X_OK) == 0;
  return f;
}

}  // namespace velmora::shell
