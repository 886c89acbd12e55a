/*
 * Looks a variable up in the fixed table if there is one, otherwise with getenv, which needs a
 * NUL-terminated copy of the name.
 */
#include "base/environment.h"

#include <cstdlib>

namespace velmora {

std::optional<std::string> Environment::get(std::string_view name) const {
  if (table_) {
    auto it = table_->find(name);
    if (it == table_->end()) return std::nullopt;
    return it->second;
  }
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace velmora
