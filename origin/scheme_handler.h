#pragma once

// The handler of the internal origin's scheme on one engine context.

#include <webkit2/webkit2.h>

#include <string>

#include "base/schemes.h"
#include "base/task_pool.h"
#include "origin/asset_table.h"

namespace velmora::origin {

// Registers the scheme on the context and marks it secure. The caller registers it once per
// context; the window origin is fixed for the context's lifetime. The task pool must outlive it.
void register_internal_scheme(WebKitWebContext* context, const AssetTable& assets,
                              std::string window_origin, TaskPool& pool);

}  // namespace velmora::origin
