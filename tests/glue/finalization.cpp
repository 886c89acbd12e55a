/*
 * Turns GLib weak-reference callbacks into flags that a test can query by name or wait on.
 */
#include "finalization.h"

#include "webview_fixture.h"

namespace velmora::testing {

Finalization::~Finalization() {
  for (Watched* w : watched_) {
    // Once notified, the weak reference is gone and the pointer may dangle; one still pending
    // would later write into the deleted record.
    if (!w->finalized) g_object_weak_unref(w->object, on_finalized, w);
    delete w;
  }
}

void Finalization::watch(gpointer object, std::string what) {
  // Allocated singly because GLib keeps the record's address, which vector growth must not move.
  auto* w = new Watched{G_OBJECT(object), std::move(what)};
  watched_.push_back(w);
  g_object_weak_ref(w->object, on_finalized, w);
}

void Finalization::on_finalized(gpointer watched, GObject*) {
  static_cast<Watched*>(watched)->finalized = true;
}

bool Finalization::finalized(const std::string& what) const {
  for (const Watched* w : watched_) {
    if (w->what == what) return w->finalized;
  }
  // A name never watched reads as not finalized.
  return false;
}

std::vector<std::string> Finalization::wait_for_all(int seconds) {
  auto all = [this] {
    for (const Watched* w : watched_) {
      if (!w->finalized) return false;
    }
    return true;
  };
  wait_until(all, seconds);
  std::vector<std::string> left;
  for (const Watched* w : watched_) {
    if (!w->finalized) left.push_back(w->what);
  }
  return left;
}

}  // namespace velmora::testing
