#pragma once

// The message ids of the catalogues' template (po/velmora.pot): the texts the program translates.

#include <fstream>
#include <set>
#include <string>

namespace velmora::shell {

inline std::set<std::string> template_msgids() {
  std::ifstream file(std::string(VELMORA_SOURCE_ROOT) + "/po/velmora.pot");
  std::set<std::string> msgids;
  for (std::string line; std::getline(file, line);) {
    // Each id of ours is one line; the header's is the empty one.
    if (line.starts_with("msgid \"") && line != "msgid \"\"") {
      msgids.insert(line.substr(7, line.size() - 8));
    }
  }
  return msgids;
}

}  // namespace velmora::shell
