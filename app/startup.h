#pragma once

// The program's own control flow: the builder, the context thread, the run.

#include <cstddef>
#include <functional>

#include "app/context.h"
#include "origin/asset_table.h"

namespace velmora::app {

inline constexpr const char* kContextThreadName = "generated context creation";
inline constexpr size_t kContextThreadStack = size_t{8} << 20;

using ContextRoutine = std::function<AppContext(origin::AssetTable)>;

// Builds the context on its own thread with the given stack and hands it back by value. A failure
// of the routine ends the process (status 101) after that thread's report and one line from the
// main thread; a thread that cannot be created ends it with a report of the main thread.
AppContext build_on_context_thread(const ContextRoutine& routine, origin::AssetTable assets,
                                   size_t stack_size = kContextThreadStack);

// The whole run: returns the process's status, the main loop's (0 for a start that handed over).
int run(int argc, char** argv, const ContextRoutine& routine);

}  // namespace velmora::app
