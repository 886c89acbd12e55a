/*
 * Runs closures on the GLib main loop or on worker threads. Either way the closure moves to the
 * heap to pass through GLib's untyped pointer, and is deleted after its run.
 */
#include "base/task_pool.h"

#include <memory>
#include <utility>

namespace velmora {

namespace {

using Work = std::function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Work*>(data))();
  // Makes the idle source fire once; its removal calls delete_work.
  return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<Work*>(data); }

void run_task(gpointer data, gpointer /*pool_data*/) {
  std::unique_ptr<Work> work(static_cast<Work*>(data));
  (*work)();
}

}  // namespace

void post_to_main(std::function<void()> work, int priority) {
  // Always queued, never run inline, even when called on the main thread.
  g_idle_add_full(priority, run_once, new Work(std::move(work)), delete_work);
}

TaskPool::TaskPool(int threads)
    : pool_(g_thread_pool_new(run_task, nullptr, threads, FALSE, nullptr)) {}

// Lets queued tasks still run and blocks until they finish.
TaskPool::~TaskPool() { g_thread_pool_free(pool_, FALSE, TRUE); }

void TaskPool::run(std::function<void()> work) {
  g_thread_pool_push(pool_, new Work(std::move(work)), nullptr);
}

}  // namespace velmora
