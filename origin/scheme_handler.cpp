#include "scheme_handler.h"

namespace velmora::origin {

void register_internal_scheme(WebKitWebContext* context, const AssetTable& assets,
                              std::string window_origin, TaskPool& pool) {
  (void)context;
  (void)assets;
  (void)window_origin;
  (void)pool;
}

}  // namespace velmora::origin
