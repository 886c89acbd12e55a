/*
 * Creates the shell builder, builds the context on a thread of its own, waits for it and hands the
 * context to the builder's run. A ContextJob on the caller's stack carries the assets in and the
 * result out. The join keeps that job alive while the thread uses it and orders the write of the
 * result before its read, so no lock is needed.
 */
#include "app/startup.h"

#include <pthread.h>

#include <unistd.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "base/fatal.h"
#include "shell/builder.h"

namespace velmora::app {

namespace {

struct ContextJob {
  const ContextRoutine& routine;
  origin::AssetTable assets;
  std::optional<AppContext> result;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  set_thread_name(kContextThreadName);
  // No exception may leave a thread's start routine, so both handlers report it and leave the
  // result empty, which the joining thread takes as failure.
  try {
    job->result.emplace(job->routine(std::move(job->assets)));
  } catch (const std::exception& e) {
    report_fatal(e.what());
  } catch (...) {
    report_fatal("unknown failure");
  }
  return nullptr;
}

std::string os_error(int code) {
  return "os error " + std::to_string(code) + " (" + std::strerror(code) + ")";
}

}  // namespace

AppContext build_on_context_thread(const ContextRoutine& routine, origin::AssetTable assets,
                                   size_t stack_size) {
  ContextJob job{routine, std::move(assets), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The pthread calls return their error code, so a rejected stack size skips the creation and
  // reaches the same report.
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal("unable to create thread with 8MiB stack: " + os_error(error));

  // The context thread names itself in reports; the system name is for debuggers (15 characters).
  pthread_setname_np(thread, "context");
  pthread_join(thread, nullptr);

  if (!job.result) {
    static constexpr char kNotice[] =
        "velmora: the generated application context panicked during creation\n";
    // sizeof counts the closing NUL, which is not written.
    ssize_t ignored = write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
    (void)ignored;
    _exit(kFatalStatus);
  }
  return std::move(*job.result);
}

int run(int argc, char** argv, const ContextRoutine& routine) {
  auto builder = shell::Builder::create();
  if (!builder) fatal_unexpected_error(builder.error().message);

  AppContext context = build_on_context_thread(routine, origin::AssetTable::embedded());

  return std::move(*builder).run(shell_context(std::move(context)), argc, argv);
}

}  // namespace velmora::app
