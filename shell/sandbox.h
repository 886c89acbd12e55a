#pragma once

// Whether the engine's web-process sandbox can work on this machine. The engine aborts the whole
// program when a web process dies while it starts, so the sandbox is turned on only where its
// requirements are known to be met; elsewhere the program runs without it and says so once.

#include <string>

namespace velmora::shell {

struct SandboxFacts {
  bool bubblewrap = false;       // the engine's bubblewrap launcher is installed
  bool dbus_proxy = false;       // the engine's D-Bus proxy is installed
  bool user_namespaces = false;  // this process can create the namespaces the launcher needs
};

struct SandboxDecision {
  bool enabled = false;
  std::string notice;  // the one line for standard error when it is off, empty when on
};

SandboxDecision decide_sandbox(const SandboxFacts& facts);

// Where the engine looks for its helpers (fixed when it was built).
struct SandboxPaths {
  std::string bubblewrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

// Reads the facts: whether the helpers are executable files, and whether a child can be started in
// new user, mount, PID, IPC and UTS namespaces (a short-lived clone sharing our memory, well under
// a millisecond).
SandboxFacts probe_sandbox(const SandboxPaths& paths = {});

}  // namespace velmora::shell
