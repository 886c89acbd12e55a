#pragma once

// The shell's background task pool, and the one way back from it to the main loop.

#include <glib.h>

#include <functional>

namespace velmora {

// Runs work on the main loop's thread at the given priority. Safe to call from any thread.
void post_to_main(std::function<void()> work, int priority = G_PRIORITY_DEFAULT);

class TaskPool {
 public:
  explicit TaskPool(int threads);
  ~TaskPool();  // waits for queued tasks to finish
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void run(std::function<void()> work);

 private:
  GThreadPool* pool_;
};

}  // namespace velmora
