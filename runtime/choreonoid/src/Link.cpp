/*
 * Keeps a link's children as a singly linked list through sibling_, in the order appended. Adding
 * or removing a child leaves index_ and body_ alone; Body::updateLinkTree() sets those.
 */
#include <cassert>
#include <cnoid/Link>

namespace cnoid {

Link::Link()
    : index_(-1),
      jointId_(-1),
      jointType_(FIXED_JOINT),
      actuationMode_(NO_ACTUATION),
      q_(0.0),
      dq_(0.0),
      ddq_(0.0),
      u_(0.0),
      parent_(nullptr),
      child_(nullptr),
      sibling_(nullptr),
      body_(nullptr) {}

Link::~Link() = default;

void Link::appendChild(Link* link) {
  assert(link && link != this && !link->parent_);
  link->parent_ = this;
  link->sibling_ = nullptr;
  Link** slot = &child_;
  while (*slot) slot = &(*slot)->sibling_;
  *slot = link;
}

bool Link::removeChild(Link* link) {
  // slot addresses the pointer that leads to the link, so a first child is unlinked like a later
  // one.
  for (Link** slot = &child_; *slot; slot = &(*slot)->sibling_) {
    if (*slot == link) {
      *slot = link->sibling_;
      link->parent_ = nullptr;
      link->sibling_ = nullptr;
      return true;
    }
  }
  return false;
}

}  // namespace cnoid
