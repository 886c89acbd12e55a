/*
 * Puts the thread's name, the source location and the message into one line, writes it to standard
 * error and, in the fatal functions, ends the process. The location is a default argument
 * evaluated at the call, so each layer passes `where` on to keep naming the original caller.
 */
#include "base/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velmora {

namespace {
// Per thread, and a new thread also starts as "main" until it calls set_thread_name.
thread_local std::string current_thread_name = "main";

// Paths are reported relative to the source tree so reports do not depend on the build machine.
std::string_view relative_source(std::string_view file) {
  // With the root /src, /src/app/a.cpp becomes app/a.cpp; a path outside the root stays whole.
  constexpr std::string_view root = VELMORA_SOURCE_ROOT "/";
  if (file.substr(0, root.size()) == root) file.remove_prefix(root.size());
  return file;
}
}  // namespace

void set_thread_name(std::string name) { current_thread_name = std::move(name); }
const std::string& thread_name() { return current_thread_name; }

std::string fatal_report(std::string_view thread, const std::source_location& where,
                         std::string_view message) {
  std::string report = "velmora: thread '";
  report += thread;
  report += "' failed at ";
  report += relative_source(where.file_name());
  report += ':';
  report += std::to_string(where.line());
  report += ": ";
  report += message;
  return report;
}

void report_fatal(std::string_view message, const std::source_location& where) {
  std::string line = fatal_report(current_thread_name, where, message) + "\n";
  // One write, so reports of two threads never interleave.
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void fatal(std::string_view message, const std::source_location& where) {
  report_fatal(message, where);
  _exit(kFatalStatus);
}

void fatal_unexpected_error(std::string_view error, const std::source_location& where) {
  fatal(std::string("expected a value, found an error: ") + std::string(error), where);
}

}  // namespace velmora
