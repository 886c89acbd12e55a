#pragma once

// Ownership helpers for GLib objects. Every GObject the program keeps is held by a GObjectPtr;
// every GLib allocation it keeps is held by a unique_ptr with the matching free function.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace velmora {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}
  ~GObjectPtr() { reset(); }

  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  // Takes over the caller's reference; a floating reference is sunk, so the pointer owns a full
  // one.
  static GObjectPtr adopt(T* object) {
    GObjectPtr owned;
    if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
    owned.ptr_ = object;
    return owned;
  }

  // Adds a reference of its own to an object somebody else owns.
  static GObjectPtr share(T* object) {
    GObjectPtr owned;
    owned.ptr_ = object != nullptr ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
    return owned;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  T* release() { return std::exchange(ptr_, nullptr); }

  void reset() {
    if (ptr_ != nullptr) g_object_unref(std::exchange(ptr_, nullptr));
  }

 private:
  T* ptr_ = nullptr;
};

template <class T>
GObjectPtr<T> adopt_gobject(T* object) {
  return GObjectPtr<T>::adopt(object);
}

template <class T>
GObjectPtr<T> share_gobject(T* object) {
  return GObjectPtr<T>::share(object);
}

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <class T, auto Free>
using GPtr = std::unique_ptr<T, FreeWith<Free>>;

using GCharPtr = GPtr<char, g_free>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
using GUriPtr = GPtr<GUri, g_uri_unref>;

}  // namespace velmora
