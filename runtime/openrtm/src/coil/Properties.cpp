/*
 * Keeps configuration as a tree of named nodes in which a dotted key such as "a.b" is a path of
 * children. A node lists its children in leaf, which fixes their order, and indexes them by name
 * in m_children; the two must change together. An empty value counts as unset, and getProperty
 * then falls back to the default. Text comes in through readLines, splitKeyValue and setProperty,
 * and walk rebuilds the full keys for output. Whole-tree work uses explicit stacks, so a deep tree
 * does not use up the call stack.
 */
#include <coil/Properties.h>
#include <coil/stringutil.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <istream>
#include <ostream>

namespace coil {

namespace {

// Splits a "key: value" line at the first unescaped ':' or '=', or else at
// the first blank; returns false for a line that holds no key. `bare` tells
// a line that has neither (a key alone, with no value).
bool splitKeyValue(const std::string& line, std::string& key, std::string& value, bool& bare) {
  bare = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Steps over the escaped character: "a\:b: c" splits at the second colon. The backslash stays
    // in the key for splitKey to resolve.
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == ':' || c == '=') {
      key = trim(line.substr(0, i));
      value = trim(line.substr(i + 1));
      return !key.empty();
    }
  }
  // Reached only when no separator was found: "port 80" gives the key "port" and the value "80".
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      key = trim(line.substr(0, i));
      value = trim(line.substr(i + 1));
      return !key.empty();
    }
  }
  key = trim(line);
  value.clear();
  bare = true;
  return !key.empty();
}

}  // namespace

const std::size_t Properties::kMaxKeyDepth;
const std::size_t Properties::kMaxLoadSize;

Properties::Properties(const char* key, const char* val) : name(key), value(val), root(nullptr) {}

Properties::Properties(const std::map<std::string, std::string>& defaults) : root(nullptr) {
  for (const auto& [k, v] : defaults) setDefault(k, v);
}

Properties::Properties(const char* const defaults[], long num) : root(nullptr) {
  setDefaults(defaults, num);
}

// The copy is a tree of its own: its root is null even when other is a child node.
Properties::Properties(const Properties& other)
    : name(other.name), value(other.value), default_value(other.default_value), root(nullptr) {
  copyTreeFrom(other);
}

Properties& Properties::operator=(const Properties& other) {
  if (this == &other) return *this;
  // Copied first: other may be a node of this very tree.
  Properties copy(other);
  clear();
  name = copy.name;
  value = copy.value;
  default_value = copy.default_value;
  leaf.swap(copy.leaf);
  m_children.swap(copy.m_children);
  // The children taken over still point at copy, which is gone when this returns.
  for (Properties* node : leaf) node->root = this;
  return *this;
}

Properties::~Properties() { clear(); }

// Frees the descendants from a worklist; nested destructor calls would go as deep as the tree.
// This node's own name, value, default and root stay.
void Properties::clear() {
  std::vector<Properties*> doomed(leaf.begin(), leaf.end());
  leaf.clear();
  m_children.clear();
  while (!doomed.empty()) {
    Properties* node = doomed.back();
    doomed.pop_back();
    doomed.insert(doomed.end(), node->leaf.begin(), node->leaf.end());
    node->leaf.clear();  // so that its destructor has nothing left to free
    node->m_children.clear();
    delete node;
  }
}

// Takes ownership of node, which must come from new because clear deletes it. The caller makes
// sure that no sibling has the same name, since leaf would accept a duplicate.
void Properties::adopt(Properties* node) {
  node->root = this;
  leaf.push_back(node);
  m_children.emplace(node->name, node);
}

// Copies what lies below other, not its own fields. Nodes are added without a search for equal
// names, so this node must have no children yet.
void Properties::copyTreeFrom(const Properties& other) {
  std::vector<std::pair<const Properties*, Properties*> > pending{{&other, this}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    for (const Properties* node : from->leaf) {
      Properties* copy = new Properties;
      copy->name = node->name;
      copy->value = node->value;
      copy->default_value = node->default_value;
      to->adopt(copy);
      pending.emplace_back(node, copy);
    }
  }
}

// Visits the descendants depth first, each parent before its children, but not this node, so the
// keys are relative to it. The visitor must not add or remove nodes: the frames hold pointers and
// indexes into the tree.
template <typename Visit>
void Properties::walk(Visit visit) const {
  // One path string that grows and shrinks with the walk: building each
  // node's full key anew would cost the square of the depth.
  struct Frame {
    const Properties* node;
    std::size_t next;    // index of the next child to visit
    std::size_t length;  // length of this node's key in `full`
  };
  std::vector<Frame> stack{{this, 0, 0}};
  std::string full;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->leaf.size()) {
      stack.pop_back();
      continue;
    }
    const Properties* node = top.node->leaf[top.next++];
    // Cuts off what an earlier sibling's subtree appended: after "a.b.c", the next child "d" of
    // "a" starts again from "a" and gives "a.d".
    full.resize(top.length);
    if (!full.empty()) full += '.';
    full += node->name;
    visit(*node, static_cast<const std::string&>(full));
    // push_back may move the frames, so top must not be used after it.
    stack.push_back(Frame{node, 0, full.size()});
  }
}

// Splits at unescaped dots and trims each part; a backslash makes the next character literal, so
// "a\.b.c" gives "a.b" and "c". There is at least one part: an empty key gives one empty part, and
// "a..b" has an empty one in the middle.
std::vector<std::string> Properties::splitKey(const std::string& key) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '\\' && i + 1 < key.size()) {
      part += key[++i];
    } else if (c == '.') {
      parts.push_back(trim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(trim(part));
  return parts;
}

Properties* Properties::child(const std::string& childName) const {
  auto it = m_children.find(childName);
  return it == m_children.end() ? nullptr : it->second;
}

Properties& Properties::makeChild(const std::string& childName) {
  // This lookup is what keeps names unique among siblings.
  if (Properties* existing = child(childName)) return *existing;
  Properties* node = new Properties(childName.c_str());
  adopt(node);
  return *node;
}

// Finds without creating. An empty key finds nothing here, while getNode takes it to mean this
// node.
Properties* Properties::findNode(const std::string& key) const {
  if (key.empty()) return nullptr;
  const Properties* node = this;
  for (const std::string& part : splitKey(key)) {
    node = node->child(part);
    if (node == nullptr) return nullptr;
  }
  return const_cast<Properties*>(node);
}

// Creates whichever parts of the path are missing, so even a lookup through it can make the tree
// grow.
Properties& Properties::getNode(const std::string& key) {
  if (key.empty()) return *this;
  Properties* node = this;
  for (const std::string& part : splitKey(key)) node = &node->makeChild(part);
  return *node;
}

bool Properties::createNode(const std::string& key) {
  if (key.empty() || findNode(key) != nullptr) return false;
  getNode(key);
  return true;
}

// Detaches a direct child and hands its ownership to the caller, who must delete it. The name is
// compared whole, without splitting at dots.
Properties* Properties::removeNode(const char* leafName) {
  auto it = std::find_if(leaf.begin(), leaf.end(),
                         [&](const Properties* node) { return node->name == leafName; });
  if (it == leaf.end()) return nullptr;
  Properties* node = *it;
  leaf.erase(it);
  m_children.erase(node->name);
  node->root = nullptr;
  return node;
}

Properties* Properties::hasKey(const char* key) const { return child(key); }

// Setting a value to an empty string brings its default back into view. The result refers into the
// tree, so it lasts only as long as the node.
const std::string& Properties::getProperty(const std::string& key) const {
  const Properties* node = findNode(key);
  if (node == nullptr) return m_empty;
  return node->value.empty() ? node->default_value : node->value;
}

const std::string& Properties::getProperty(const std::string& key, const std::string& def) const {
  const std::string& found = getProperty(key);
  return found.empty() ? def : found;
}

const std::string& Properties::getDefault(const std::string& key) const {
  const Properties* node = findNode(key);
  return node == nullptr ? m_empty : node->default_value;
}

const std::string& Properties::operator[](const std::string& key) const { return getProperty(key); }

// Unlike the const overload, this creates a missing node. It also copies the default into an empty
// value, so that the caller edits the text in effect.
std::string& Properties::operator[](const std::string& key) {
  Properties& node = getNode(key);
  if (node.value.empty()) node.value = node.default_value;
  return node.value;
}

// Returns the text that was in effect before, the default included; it is a copy because the node
// is overwritten.
std::string Properties::setProperty(const std::string& key, const std::string& val) {
  Properties& node = getNode(key);
  std::string previous = node.value.empty() ? node.default_value : node.value;
  node.value = val;
  return previous;
}

std::string Properties::setDefault(const std::string& key, const std::string& val) {
  Properties& node = getNode(key);
  std::string previous = node.default_value;
  node.default_value = val;
  return previous;
}

void Properties::setDefaults(const char* const defaults[], long num) {
  // num counts strings, not pairs: with 5, two pairs are read and the last string is ignored.
  // LONG_MAX stands for an unknown count, and then a null or empty key must end the list.
  for (long i = 0; i + 1 < num || num == LONG_MAX; i += 2) {
    if (defaults[i] == nullptr || defaults[i][0] == '\0') break;
    std::string key = trim(defaults[i]);
    const char* val = defaults[i + 1] ? defaults[i + 1] : "";
    setDefault(key, val);
  }
}

namespace {

// Counts the parts of a key as splitKey would, without building them.
std::size_t keyDepth(const std::string& key) {
  // Unescaped dots separate parts, so there is one part more than dots: "a.b\.c" counts 2.
  std::size_t parts = 1;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '\\')
      ++i;
    else if (key[i] == '.')
      ++parts;
  }
  return parts;
}

// A byte that no configuration text holds.
bool isBinary(unsigned char c) {
  // Bytes from 0x80 up pass, which lets UTF-8 text through.
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') || c == 0x7f;
}

}  // namespace

// Does the work of the load overloads. Strict reading stops at the first refused line, with the
// entries before it already stored; lenient reading passes over keys that are too deep and returns
// true. An entry continued over several lines is reported under the number of its last one.
bool Properties::readLines(std::istream& in, bool strict, std::string* error,
                           std::vector<std::string>* notes) {
  std::string pending;
  std::string line;
  std::size_t lineNumber = 0, bytes = 0;
  auto fail = [&](std::size_t at, const std::string& why) {
    if (error) *error = "line " + std::to_string(at) + ": " + why;
    return false;
  };
  auto store = [&](std::size_t at) {
    std::string key, val;
    bool bare = false;
    // A line without a key, such as ": 5", is passed over in both modes.
    if (!splitKeyValue(pending, key, val, bare)) return true;
    if (bare && notes)
      notes->push_back("line " + std::to_string(at) + ": '" + key +
                       "' has no ':' or '=' and no value (read as an empty value)");
    // Checked before setProperty, which would make one nested node for each part.
    if (keyDepth(key) > kMaxKeyDepth) {
      if (strict) return fail(at, "key of more than " + std::to_string(kMaxKeyDepth) + " parts");
      return true;
    }
    setProperty(key, val);
    return true;
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    // A byte-order mark, as some editors write, is not part of the first key.
    if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (strict) {
      // The extra one stands for the newline that getline removed.
      bytes += line.size() + 1;
      if (bytes > kMaxLoadSize)
        return fail(lineNumber, "more than " + std::to_string(kMaxLoadSize >> 20) +
                                    " MiB, too large for a configuration file");
      for (unsigned char c : line)
        if (isBinary(c)) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02x", c);
          return fail(lineNumber,
                      std::string("binary data (byte ") + hex + "), not a configuration file");
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = trim(line);
    // Skipped only between entries: inside a continued entry, a line that starts with '#' is part
    // of the value.
    if (pending.empty() && (text.empty() || text[0] == '#' || text[0] == '!')) continue;
    // One backslash at the end continues the entry, while an escaped one ("\\") ends it. "a: 1 \"
    // followed by "  2" is read as "a: 1 2".
    if (!text.empty() && text.back() == '\\' &&
        (text.size() < 2 || text[text.size() - 2] != '\\')) {
      text.pop_back();
      pending += text;  // a blank before the backslash belongs to the value
      continue;
    }
    pending += text;
    if (!store(lineNumber)) return false;
    pending.clear();
  }
  // The input ended on a continued line; what has been gathered still counts as an entry.
  if (!pending.empty() && !store(lineNumber)) return false;
  return true;
}

void Properties::load(std::istream& in) { readLines(in, false, nullptr, nullptr); }

bool Properties::load(std::istream& in, std::string& error) {
  return readLines(in, true, &error, nullptr);
}

bool Properties::load(std::istream& in, std::string& error, std::vector<std::string>& notes) {
  return readLines(in, true, &error, &notes);
}

std::vector<std::string> Properties::propertyNames() const {
  std::vector<std::string> names;
  walk([&](const Properties& node, const std::string& full) {
    // A node that only groups others is left out, but one without children is listed even when it
    // has no text.
    if (!node.value.empty() || !node.default_value.empty() || node.leaf.empty())
      names.push_back(full);
  });
  return names;
}

// Counts by the same rule as propertyNames, without building the keys.
int Properties::size() const {
  int count = 0;
  std::vector<const Properties*> pending(leaf.begin(), leaf.end());
  while (!pending.empty()) {
    const Properties* node = pending.back();
    pending.pop_back();
    if (!node->value.empty() || !node->default_value.empty() || node->leaf.empty()) ++count;
    pending.insert(pending.end(), node->leaf.begin(), node->leaf.end());
  }
  return count;
}

// Overwrites or adds what other holds and leaves the rest of this tree alone. The text in effect
// is what gets copied, so a default in other becomes a plain value here.
Properties& Properties::operator<<(const Properties& other) {
  if (&other == this) return *this;
  for (const Properties* up = other.root; up != nullptr; up = up->root)
    if (up == this) return *this << Properties(other);  // a node of this tree: merge a copy
  // Walks both trees together; nodes made here keep the other's order.
  std::vector<std::pair<const Properties*, Properties*> > pending{{&other, this}};
  std::vector<std::pair<const Properties*, Properties*> > children;
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    children.clear();
    for (const Properties* node : from->leaf) {
      Properties& target = to->makeChild(node->name);
      // A node that only groups others must not blank a value the target already has.
      if (!node->value.empty() || !node->default_value.empty() || node->leaf.empty())
        target.value = node->value.empty() ? node->default_value : node->value;
      children.emplace_back(node, &target);
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return *this;
}

void Properties::store(std::ostream& out, const std::string& header) const {
  if (!header.empty()) out << "# " << header << "\n";
  list(out);
}

void Properties::list(std::ostream& out) const {
  walk([&](const Properties& node, const std::string& full) {
    if (!node.value.empty() || !node.default_value.empty() || node.leaf.empty())
      out << full << ": " << (node.value.empty() ? node.default_value : node.value) << "\n";
  });
}

// The tree as the framework prints it: "- name: value" for a leaf, "- name"
// and then its children two blanks further in for a node that has any.
std::ostream& operator<<(std::ostream& out, const Properties& p) {
  // Children are pushed last to first so that they are popped in leaf order. The node p itself is
  // not printed, only what lies below it.
  std::vector<std::pair<const Properties*, std::size_t> > stack;  // node, depth
  for (auto it = p.getLeaf().rbegin(); it != p.getLeaf().rend(); ++it) stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    const Properties* node = stack.back().first;
    const std::size_t depth = stack.back().second;
    stack.pop_back();
    out << std::string(2 * depth, ' ') << "- " << node->getName();
    if (node->getLeaf().empty()) {
      out << ": " << (node->getValue().empty() ? node->getDefaultValue() : node->getValue())
          << "\n";
      continue;
    }
    out << "\n";
    for (auto it = node->getLeaf().rbegin(); it != node->getLeaf().rend(); ++it)
      stack.emplace_back(*it, depth + 1);
  }
  return out;
}

}  // namespace coil
