#include "shell/sandbox.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::shell {

namespace {

bool executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

int leave_at_once(void*) { return 0; }

bool can_create_namespaces() {
  // What the launcher will ask the kernel for; containers and hardened kernels refuse some of it.
  constexpr int kNamespaces =
      CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS;
  // The child shares our memory and we wait while it runs, so a buffer of ours is its stack.
  alignas(16) char stack[16 * 1024];
  pid_t child = clone(leave_at_once, stack + sizeof stack,
                      CLONE_VM | CLONE_VFORK | kNamespaces | SIGCHLD, nullptr);
  if (child < 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

SandboxDecision decide_sandbox(const SandboxFacts& facts) {
  const char* missing = nullptr;
  if (!facts.bubblewrap) {
    missing = "bubblewrap (bwrap) is not installed";
  } else if (!facts.dbus_proxy) {
    missing = "xdg-dbus-proxy is not installed";
  } else if (!facts.user_namespaces) {
    missing = "this system does not allow the namespaces it needs";
  }
  if (missing == nullptr) return {true, {}};
  return {false, std::string("velmora: web pages run without the sandbox: ") + missing};
}

SandboxFacts probe_sandbox(const SandboxPaths& paths) {
  SandboxFacts facts;
  facts.bubblewrap = executable_file(paths.bubblewrap);
  facts.dbus_proxy = executable_file(paths.dbus_proxy);
  // Spawning is the one costly fact; it is not needed when a helper is missing anyway.
  facts.user_namespaces = facts.bubblewrap && facts.dbus_proxy && can_create_namespaces();
  return facts;
}

}  // namespace velmora::shell
