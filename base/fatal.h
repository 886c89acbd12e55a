#pragma once

// Fatal failures: a report naming the thread, the source location and the message goes to standard
// error, and the process ends with status 101 without any clean-up.

#include <source_location>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr int kFatalStatus = 101;

// The name the reports give the calling thread; "main" for the main thread.
void set_thread_name(std::string name);
const std::string& thread_name();

// The report's text, one line, without the newline.
std::string fatal_report(std::string_view thread, const std::source_location& where,
                         std::string_view message);

// Writes the report of the calling thread to standard error.
void report_fatal(std::string_view message,
                  const std::source_location& where = std::source_location::current());

[[noreturn]] void fatal(std::string_view message,
                        const std::source_location& where = std::source_location::current());

// For a value that should have been there: the generic report that it was an error instead.
[[noreturn]] void fatal_unexpected_error(
    std::string_view error, const std::source_location& where = std::source_location::current());

}  // namespace velmora
