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

  // Builds the application and runs the main loop. On the normal path it does not return: when the
  // loop stops, the process ends with the loop's status. It returns only with an error raised
  // before the loop starts. Failures the loop meets during set-up are fatal.
  Status run(ShellContext context, int argc, char** argv) &&;

 private:
  explicit Builder(bridge::InvokeKey key) : key_(std::move(key)) {}
  bridge::InvokeKey key_;
};

}  // namespace velmora::shell
