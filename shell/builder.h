#pragma once

// The application shell: builds the application from its context and runs the main loop.

#include "base/result.h"
#include "bridge/invoke_key.h"
#include "shell/shell_context.h"

namespace velmora::shell {

class Builder {
 public:
  // Creates the per-run invoke key; fails only when the random source does.
  static Result<Builder> create();

  // Builds the application and runs the main loop; returns the loop's status once the last window
  // is gone and the application is released, or 0 at once when an earlier start took the window
  // over. Failures before and during set-up are fatal.
  int run(ShellContext context, int argc, char** argv) &&;

 private:
  explicit Builder(bridge::InvokeKey key) : key_(std::move(key)) {}
  bridge::InvokeKey key_;
};

}  // namespace velmora::shell
