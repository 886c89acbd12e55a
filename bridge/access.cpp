#include "access.h"

namespace velmora::bridge {

ResolvedAccessTable compiled_access_table() { return {}; }

}  // namespace velmora::bridge
