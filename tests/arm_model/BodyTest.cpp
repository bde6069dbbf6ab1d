/*
 * Checks the link tree of Body and Link alone, without a simulation. SmallTree hangs links under
 * each other and hands the root to the body, after which links can be found by index, name or
 * joint id. After a later change to the tree the tests call updateLinkTree() before they look
 * anything up again.
 */
#include <gtest/gtest.h>

#include <cnoid/Body>
#include <string>
#include <vector>

namespace {

using cnoid::Body;
using cnoid::BodyPtr;
using cnoid::Link;

// root
//  +- arm (joint 1)
//  |   +- elbow (joint 0)
//  |   +- tool (no joint)
//  +- wheel (joint 3)
struct SmallTree {
  // Hangs up all the links before setRootLink(), because nothing here calls updateLinkTree()
  // afterwards. The joint ids run against the tree order and skip 2, so that link indices and
  // joint ids cannot be mixed up unnoticed.
  SmallTree() : body(new Body("robot")) {
    root = make("root", -1);
    arm = make("arm", 1);
    elbow = make("elbow", 0);
    tool = make("tool", -1);
    wheel = make("wheel", 3);
    root->appendChild(arm);
    arm->appendChild(elbow);
    arm->appendChild(tool);
    root->appendChild(wheel);
    body->setRootLink(root);
  }
  // An id of -1 means no joint; such a link keeps the fixed type it was created with.
  Link* make(const char* name, int jointId) {
    Link* link = body->createLink();
    link->setName(name);
    link->setJointId(jointId);
    if (jointId >= 0) link->setJointType(Link::REVOLUTE_JOINT);
    return link;
  }
  std::vector<std::string> linkNames() const {
    std::vector<std::string> names;
    names.reserve(body->numLinks());
    for (int i = 0; i < body->numLinks(); ++i) names.push_back(body->link(i)->name());
    return names;
  }

  BodyPtr body;
  // These pointers do not own the links. They are still read after a link has been cut off, so a
  // link must outlive its removal from the tree.
  Link *root, *arm, *elbow, *tool, *wheel;
};

TEST(Link, StartsAsAFixedUnactuatedLinkAtRest) {
  Link link;
  EXPECT_TRUE(link.isFixedJoint());
  EXPECT_EQ(link.actuationMode(), Link::NO_ACTUATION);
  EXPECT_EQ(link.jointId(), -1);
  EXPECT_EQ(link.index(), -1);
  EXPECT_EQ(link.q(), 0.0);
  EXPECT_EQ(link.dq(), 0.0);
  EXPECT_EQ(link.ddq(), 0.0);
  EXPECT_EQ(link.u(), 0.0);
  EXPECT_TRUE(link.isRoot());
}

// Checks the plain numbers, since renumbering the enumerators would still compile wherever they
// are used by name.
TEST(Link, ActuationModesShareTheFrameworksValues) {
  EXPECT_EQ(Link::JOINT_TORQUE, 1);
  EXPECT_EQ(Link::JOINT_FORCE, Link::JOINT_TORQUE);
  EXPECT_EQ(Link::JOINT_EFFORT, Link::JOINT_TORQUE);
  EXPECT_EQ(Link::JOINT_ANGLE, 2);
  EXPECT_EQ(Link::JOINT_DISPLACEMENT, Link::JOINT_ANGLE);
  EXPECT_EQ(Link::JOINT_VELOCITY, 3);
  EXPECT_EQ(Link::JOINT_SURFACE_VELOCITY, 4);
  EXPECT_EQ(Link::LINK_POSITION, 5);
}

TEST(Body, IndexesTheTreeDepthFirstInAppendOrder) {
  SmallTree tree;
  EXPECT_EQ(tree.linkNames(), (std::vector<std::string>{"root", "arm", "elbow", "tool", "wheel"}));
  for (int i = 0; i < tree.body->numLinks(); ++i) {
    EXPECT_EQ(tree.body->link(i)->index(), i);
    EXPECT_EQ(tree.body->link(i)->body(), tree.body.get());
  }
  EXPECT_EQ(tree.body->rootLink(), tree.root);
  EXPECT_EQ(tree.elbow->parent(), tree.arm);
  // child() gives the first link appended; the later ones follow through sibling().
  EXPECT_EQ(tree.arm->child(), tree.elbow);
  EXPECT_EQ(tree.elbow->sibling(), tree.tool);
  EXPECT_EQ(tree.arm->sibling(), tree.wheel);
  EXPECT_EQ(tree.wheel->sibling(), nullptr);
}

TEST(Body, FindsLinksByNameAndJointsById) {
  SmallTree tree;
  EXPECT_EQ(tree.body->link("elbow"), tree.elbow);
  EXPECT_EQ(tree.body->link("root"), tree.root);
  EXPECT_EQ(tree.body->link("Elbow"), nullptr);  // names are case-sensitive
  EXPECT_EQ(tree.body->link(""), nullptr);

  // Joint ids 0, 1 and 3: four slots, the unused id 2 empty.
  ASSERT_EQ(tree.body->numJoints(), 4);
  EXPECT_EQ(tree.body->joint(0), tree.elbow);
  EXPECT_EQ(tree.body->joint(1), tree.arm);
  EXPECT_EQ(tree.body->joint(2), nullptr);
  EXPECT_EQ(tree.body->joint(3), tree.wheel);
}

TEST(Body, ReindexesAfterTheTreeChanges) {
  SmallTree tree;
  ASSERT_TRUE(tree.arm->removeChild(tree.elbow));
  // The elbow is no longer a child of the arm, so a second removal reports false.
  EXPECT_FALSE(tree.arm->removeChild(tree.elbow));
  tree.wheel->appendChild(tree.elbow);
  tree.body->updateLinkTree();
  EXPECT_EQ(tree.linkNames(), (std::vector<std::string>{"root", "arm", "tool", "wheel", "elbow"}));
  EXPECT_EQ(tree.elbow->parent(), tree.wheel);
  EXPECT_EQ(tree.elbow->index(), 4);

  // A link cut off from the tree is no longer the body's.
  tree.root->removeChild(tree.wheel);
  tree.body->updateLinkTree();
  EXPECT_EQ(tree.body->link("wheel"), nullptr);
  // The elbow hung from the wheel by now and goes with it.
  EXPECT_EQ(tree.body->link("elbow"), nullptr);
  EXPECT_EQ(tree.wheel->index(), -1);
  // Only the arm's id 1 is left: slots 0 and 1, with 0 empty.
  EXPECT_EQ(tree.body->numJoints(), 2);
}

// Lookups in a body without a root must give null or zero.
TEST(Body, EmptyBodyHasNoLinks) {
  BodyPtr body(new Body);
  EXPECT_EQ(body->rootLink(), nullptr);
  EXPECT_EQ(body->numLinks(), 0);
  EXPECT_EQ(body->numJoints(), 0);
  EXPECT_EQ(body->link("anything"), nullptr);
  body->setName("named");
  EXPECT_EQ(body->name(), "named");
}

}  // namespace
