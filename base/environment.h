#pragma once

// The environment variables a reader of the machine's facts is given: the process's own, or a
// test's table, so that no test has to change the process environment.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class Environment {
 public:
  using Table = std::map<std::string, std::string, std::less<>>;

  // The process's own variables, read at each look-up.
  static Environment process() { return Environment(std::nullopt); }
  // Exactly these variables and no others.
  static Environment of(Table variables) { return Environment(std::move(variables)); }

  // The variable's value, empty when set to nothing; none when it is not set.
  std::optional<std::string> get(std::string_view name) const;

 private:
  explicit Environment(std::optional<Table> table) : table_(std::move(table)) {}
  std::optional<Table> table_;  // none: the process's own
};

}  // namespace velmora
