#include <gtest/gtest.h>

#include <cnoid/Referenced>
#include <set>
#include <utility>

namespace {

// Counts the live instances, so a test sees when one is deleted.
struct Tracked : cnoid::Referenced {
  explicit Tracked(int& live) : live(live) { ++live; }
  Tracked(const Tracked& other) : cnoid::Referenced(other), live(other.live) { ++live; }
  ~Tracked() override { --live; }
  int& live;
};
typedef cnoid::ref_ptr<Tracked> TrackedPtr;

TEST(Referenced, LastReleaseDeletesTheObject) {
  int live = 0;
  Tracked* object = new Tracked(live);
  object->addRef();
  object->addRef();
  EXPECT_EQ(object->refCount(), 2);
  object->releaseRef();
  EXPECT_EQ(live, 1);
  object->releaseRef();
  EXPECT_EQ(live, 0);
}

TEST(Referenced, ACopyStartsWithoutReferences) {
  int live = 0;
  TrackedPtr original(new Tracked(live));
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the second reference
  TrackedPtr second = original;
  TrackedPtr copy(new Tracked(*original));
  EXPECT_EQ(original->refCount(), 2);
  EXPECT_EQ(copy->refCount(), 1);
  copy.reset();
  EXPECT_EQ(live, 1);
  EXPECT_EQ(original->refCount(), 2);
}

TEST(RefPtr, CountFollowsTheHolders) {
  int live = 0;
  TrackedPtr empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.get(), nullptr);

  TrackedPtr a(new Tracked(live));
  Tracked* raw = a.get();
  {
    TrackedPtr copied(a);
    TrackedPtr assigned;
    assigned = a;
    EXPECT_EQ(raw->refCount(), 3);
    TrackedPtr moved(std::move(copied));
    EXPECT_FALSE(copied);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(raw->refCount(), 3);
    TrackedPtr& self = assigned;
    assigned = self;  // self-assignment keeps the object
    EXPECT_EQ(raw->refCount(), 3);
  }
  EXPECT_EQ(raw->refCount(), 1);

  // A raw pointer taken from a holder can become a holder again.
  TrackedPtr fromRaw(raw);
  EXPECT_EQ(raw->refCount(), 2);
  fromRaw.reset();
  EXPECT_EQ(live, 1);
  a = new Tracked(live);  // replacing the only holder deletes the old object
  EXPECT_EQ(live, 1);
  a.reset();
  EXPECT_EQ(live, 0);
}

TEST(RefPtr, MoveAssignmentReleasesTheTargetsObject) {
  int live = 0;
  TrackedPtr a(new Tracked(live));
  TrackedPtr b(new Tracked(live));
  Tracked* kept = b.get();
  a = std::move(b);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(a.get(), kept);
  EXPECT_EQ(kept->refCount(), 1);
}

TEST(RefPtr, AccessConversionAndComparison) {
  int live = 0;
  TrackedPtr a(new Tracked(live));
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a second reference
  TrackedPtr same = a;
  TrackedPtr other(new Tracked(live));
  TrackedPtr none;

  EXPECT_EQ(&(*a), a.get());
  EXPECT_EQ(&a->live, &live);
  Tracked* converted = a;
  EXPECT_EQ(converted, a.get());

  EXPECT_TRUE(a == same);
  EXPECT_TRUE(a != other);
  EXPECT_TRUE(a == converted);
  EXPECT_TRUE(converted == a);
  EXPECT_TRUE(a != nullptr);
  EXPECT_TRUE(none == nullptr);
  EXPECT_TRUE(nullptr == none);

  std::set<TrackedPtr> ordered{a, same, other};
  EXPECT_EQ(ordered.size(), 2u);

  // A holder of the base shares the count.
  const int holders = a->refCount();
  cnoid::ReferencedPtr base = a;
  EXPECT_EQ(a->refCount(), holders + 1);
  EXPECT_EQ(cnoid::dynamic_pointer_cast<Tracked>(base), a);
}

}  // namespace
