#pragma once

#include <glib-object.h>

#include <utility>

namespace tvl::shell::gtk {

// Holds one reference to a reference-counted GLib or WebKit object and gives it back when it goes.
// A copy takes a reference of its own; a move hands the one reference on, so that work carrying it to
// another thread leaves nothing behind to be given back there. `Traits` names the type's ref and unref.
template <class T, class Traits>
class GlibRef {
public:
    GlibRef() = default;

    // Takes over a reference the caller owns, such as that of a newly made object.
    static GlibRef adopt(T* object) {
        GlibRef ref;
        ref.object_ = object;
        return ref;
    }
    // Takes a reference of its own to an object that someone else holds.
    static GlibRef share(T* object) { return adopt(Traits::ref(object)); }

    GlibRef(const GlibRef& other) : object_(other.object_ == nullptr ? nullptr : Traits::ref(other.object_)) {}
    GlibRef(GlibRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GlibRef& operator=(GlibRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GlibRef() {
        if (object_ != nullptr) {
            Traits::unref(object_);
        }
    }

    // Null once moved from.
    T* get() const { return object_; }

private:
    T* object_ = nullptr;
};

template <class T>
struct GObjectRefTraits {
    static T* ref(T* object) { return static_cast<T*>(g_object_ref(object)); }
    static void unref(T* object) { g_object_unref(object); }
};

// A reference to a GObject of type T.
template <class T>
using ObjectRef = GlibRef<T, GObjectRefTraits<T>>;

}  // namespace tvl::shell::gtk
