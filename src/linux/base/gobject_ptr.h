// Owning pointers for GLib objects: one reference, dropped on destruction.
#pragma once

#include <glib-object.h>

#include <memory>

namespace glintora {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace glintora
