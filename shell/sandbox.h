#pragma once

// Whether the engine's web-process sandbox can work on this machine. The engine aborts the whole
// program when the sandbox's launcher or a web process fails while it starts, so the sandbox is
// turned on only where what it needs is known to be there; elsewhere the program runs without it
// and says so once. Everything is read from files, no process is started.

#include <string>

#include "base/environment.h"

namespace velmora::shell {

struct SandboxFacts {
  bool bubblewrap = false;          // the engine's launcher, /usr/bin/bwrap, is executable
  bool bubblewrap_setuid = false;   // ... and installed setuid root
  bool dbus_proxy = false;          // the engine's /usr/bin/xdg-dbus-proxy is executable
  bool flatpak_or_snap = false;     // the engine then uses the packaging's own sandbox
  bool container_marker = false;    // /run/.containerenv: the engine tries the launcher itself
  bool seccomp_filters = false;     // the kernel offers seccomp filters
  bool under_seccomp = false;       // this process already runs under a filter
  bool runtime_directory = false;   // the engine's socket directory can be made
  bool namespace_limits = false;    // no mount, PID, network, UTS or IPC namespace limit is 0
  bool root = false;                // real and effective user id 0
  bool admin_capabilities = false;  // CAP_SYS_ADMIN and CAP_NET_ADMIN are effective
  bool user_namespaces = false;     // unprivileged user namespaces are allowed
  bool proc_masked = false;         // something is mounted over entries of /proc
};

struct SandboxDecision {
  bool enabled = false;
  std::string notice;  // the one line for standard error when it is off, empty when on
};

SandboxDecision decide_sandbox(const SandboxFacts& facts);

// Where the facts are read from; a test points them elsewhere.
struct SandboxPaths {
  std::string bubblewrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
  std::string root = "";  // prefix of /proc, /run and the packaging markers
  // The user's runtime directory, which the engine's socket directory goes into; empty: the
  // process's own.
  std::string runtime_directory = "";
  // The environment the packaging variables are read from.
  Environment environment = Environment::process();
};

SandboxFacts read_sandbox_facts(const SandboxPaths& paths = {});

}  // namespace velmora::shell
