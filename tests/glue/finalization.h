#pragma once

// Weak references on the objects a case made, as WebKit's own API-test fixtures keep them: each
// must be finalized once its owners let it go, or the case fails naming it.

#include <glib-object.h>

#include <string>
#include <vector>

namespace velmora::testing {

class Finalization {
 public:
  Finalization() = default;
  ~Finalization();
  Finalization(const Finalization&) = delete;
  Finalization& operator=(const Finalization&) = delete;

  // Watches `object` from now on; `what` names it in a failure.
  void watch(gpointer object, std::string what);
  bool finalized(const std::string& what) const;
  // Iterates the main loop until every watched object is finalized; the names of those that are
  // not by the deadline.
  std::vector<std::string> wait_for_all(int seconds = 10);

 private:
  struct Watched {
    GObject* object;
    std::string what;
    bool finalized = false;
  };
  static void on_finalized(gpointer watched, GObject*);
  std::vector<Watched*> watched_;
};

}  // namespace velmora::testing
