// Ownership of GLib and GObject references, written down once: each pointer
// type releases its object with the matching unref or free.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace zelk::shell::gtk {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Release(p);
  }
};

// A GObject owned by one reference.
template <class T>
using GObjectPtr = std::unique_ptr<T, Releaser<g_object_unref>>;

// Memory from g_malloc, such as the texts GLib hands over.
template <class T>
using GFreePtr = std::unique_ptr<T, Releaser<g_free>>;

using MainLoopPtr = std::unique_ptr<GMainLoop, Releaser<g_main_loop_unref>>;
using ErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;

// Takes over a reference the caller already holds (a "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* object) noexcept {
  return GObjectPtr<T>(object);
}

}  // namespace zelk::shell::gtk
