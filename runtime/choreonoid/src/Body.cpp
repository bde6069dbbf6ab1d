/*
 * Flattens the tree under the root link into an index-ordered list, a joint table and a name
 * lookup. updateLinkTree() rebuilds all three, so after appendChild() or removeChild() it must run
 * again before they match the tree.
 */
#include <algorithm>
#include <cnoid/Body>

namespace cnoid {

Body::Body() : rootLink_(nullptr) {}

Body::Body(const std::string& name) : name_(name), rootLink_(nullptr) {}

Body::~Body() = default;

Link* Body::createLink() {
  ownedLinks_.push_back(std::make_unique<Link>());
  return ownedLinks_.back().get();
}

void Body::setRootLink(Link* link) {
  rootLink_ = link;
  updateLinkTree();
}

void Body::updateLinkTree() {
  for (Link* link : links_) {
    link->index_ = -1;
    link->body_ = nullptr;
  }
  links_.clear();
  joints_.clear();
  linksByName_.clear();
  if (!rootLink_) return;

  // Depth-first, parent before children, children in the order appended.
  std::vector<Link*> pending{rootLink_};
  while (!pending.empty()) {
    Link* link = pending.back();
    pending.pop_back();
    link->index_ = static_cast<int>(links_.size());
    link->body_ = this;
    links_.push_back(link);
    linksByName_.emplace(link->name(), link);
    const auto firstChild = pending.size();
    for (Link* child = link->child(); child; child = child->sibling()) pending.push_back(child);
    // The stack pops from its back, so children A, B are turned into B, A and A is visited first.
    std::reverse(pending.begin() + firstChild, pending.end());
  }

  int maxJointId = -1;
  for (const Link* link : links_) maxJointId = std::max(maxJointId, link->jointId());
  joints_.assign(maxJointId + 1, nullptr);
  for (Link* link : links_) {
    // With duplicate ids the first link in tree order wins; ids 0 and 2 alone give three entries,
    // null at 1.
    if (link->jointId() >= 0 && !joints_[link->jointId()]) joints_[link->jointId()] = link;
  }
}

Link* Body::link(const std::string& name) const {
  auto found = linksByName_.find(name);
  return found == linksByName_.end() ? nullptr : found->second;
}

}  // namespace cnoid
