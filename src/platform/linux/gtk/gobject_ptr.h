/*
 * Deleters that let std::unique_ptr release GLib objects, errors and memory. A GRef takes over one
 * reference without adding its own, so a floating one must be sunk first.
 */
#pragma once
// Ownership of GLib and GObject references.

#include <memory>

#include <glib-object.h>

namespace quorla::platform::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace quorla::platform::gtk
