#pragma once

// The message ids of the catalogues' template (po/velmora.pot): the texts the program translates.
// The desktop entry's and the software listing's (those found in packaging/) are the build's, not
// the program's.

#include <fstream>
#include <set>
#include <string>

namespace velmora::shell {

inline std::set<std::string> template_msgids() {
  std::ifstream file(std::string(VELMORA_SOURCE_ROOT) + "/po/velmora.pot");
  std::set<std::string> msgids;
  bool packaging = false;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("#: packaging/")) packaging = true;
    // Each id of ours is one line; the header's is the empty one.
    if (line.starts_with("msgid \"") && line != "msgid \"\"" && !packaging) {
      msgids.insert(line.substr(7, line.size() - 8));
    }
    if (line.empty()) packaging = false;
  }
  return msgids;
}

}  // namespace velmora::shell
