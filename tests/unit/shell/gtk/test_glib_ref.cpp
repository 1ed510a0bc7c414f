/*
 * Checks the reference counting of ObjectRef over a plain GObject. adopt takes over a reference
 * the caller already holds, share and copies each add one, moves hand one on unchanged, and
 * assigning an empty ref gives one back. TrackedObject reports the live count, or 0 once a weak
 * reference has seen the object finalised, so a leak or a double release shows as a wrong number.
 */
#include "shell/gtk/glib_ref.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tvl::shell::gtk {
namespace {

// A plain GObject that tells when it is finalised.
class TrackedObject {
public:
    // g_object_new returns holding one reference, which the tests hand to ObjectRef::adopt; the
    // weak-ref callback sets finalized_ when the last reference is dropped.
    TrackedObject() : object_(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))) {
        g_object_weak_ref(object_, [](gpointer finalized, GObject*) { *static_cast<bool*>(finalized) = true; },
                          &finalized_);
    }

    GObject* get() const { return object_; }
    // The references held while the object lives; 0 once it is finalised.
    unsigned references() const { return finalized_ ? 0 : object_->ref_count; }

private:
    GObject* object_;
    bool finalized_ = false;
};

TEST(GlibRef, AdoptedReferenceIsGivenBackOnce) {
    TrackedObject tracked;
    {
        const auto ref = ObjectRef<GObject>::adopt(tracked.get());
        EXPECT_EQ(ref.get(), tracked.get());
        EXPECT_EQ(tracked.references(), 1u);
    }
    EXPECT_EQ(tracked.references(), 0u);
}

TEST(GlibRef, CopiesHoldTheirOwnReferenceAndMovesHandItOn) {
    TrackedObject tracked;
    {
        const auto owner = ObjectRef<GObject>::adopt(tracked.get());
        {
            // share adds a reference to the adopted one: 1 + 1 = 2.
            auto shared = ObjectRef<GObject>::share(tracked.get());
            EXPECT_EQ(tracked.references(), 2u);
            const ObjectRef<GObject> copy = shared;
            EXPECT_EQ(tracked.references(), 3u);
            ObjectRef<GObject> moved = std::move(shared);
            EXPECT_EQ(shared.get(), nullptr);
            EXPECT_EQ(moved.get(), tracked.get());
            // The move transfers shared's reference, so the count stays 3 and shared is left
            // empty.
            EXPECT_EQ(tracked.references(), 3u);
            // Assigning an empty ref releases the one moved held: 3 becomes 2.
            moved = ObjectRef<GObject>();
            EXPECT_EQ(tracked.references(), 2u);
        }
        EXPECT_EQ(tracked.references(), 1u);
    }
    EXPECT_EQ(tracked.references(), 0u);
}

}  // namespace
}  // namespace tvl::shell::gtk
