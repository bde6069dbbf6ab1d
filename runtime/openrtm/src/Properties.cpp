/*
 * Keeps settings in a tree addressed by dotted keys, and supplies the string helpers that go with
 * it. A node owns its children in leaf, points back to its parent through root, and holds both a
 * value and a default. Writers go through getNode(), which creates missing nodes, while lookups
 * use findNode(), which does not. An empty value counts as unset, and the default then shows
 * through. load() feeds parsed lines to setProperty().
 */
#include <coil/Properties.h>
#include <coil/stringutil.h>

#include <algorithm>
#include <cctype>
#include <istream>
#include <ostream>

namespace coil {

namespace {

// Splits a "key: value" line at the first unescaped ':' or '=', or else at
// the first blank; returns false for a line that holds no key.
bool splitKeyValue(const std::string& line, std::string& key, std::string& value) {
  // The whole line is searched for ':' or '=' before blanks count, so "a b: c" has the key "a b".
  // An escaped character is stepped over with its backslash left in; splitKey() removes it later.
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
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
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      key = trim(line.substr(0, i));
      value = trim(line.substr(i + 1));
      return !key.empty();
    }
  }
  // A line with a single word is a key with an empty value.
  key = trim(line);
  value.clear();
  return !key.empty();
}

}  // namespace

Properties::Properties(const char* key, const char* val) : name(key), value(val), root(nullptr) {}

Properties::Properties(const std::map<std::string, std::string>& defaults) : root(nullptr) {
  for (const auto& [k, v] : defaults) setDefault(k, v);
}

Properties::Properties(const char* const defaults[], long num) : root(nullptr) {
  setDefaults(defaults, num);
}

// Copies the subtree deeply. The copy is a root of its own, even when other sits inside a larger
// tree.
Properties::Properties(const Properties& other)
    : name(other.name), value(other.value), default_value(other.default_value), root(nullptr) {
  for (const Properties* node : other.leaf) {
    Properties* copy = new Properties(*node);
    copy->root = this;
    leaf.push_back(copy);
  }
}

Properties& Properties::operator=(const Properties& other) {
  if (this == &other) return *this;
  // The children are deleted before other is read, so other must not be a node below this one.
  // root is left alone, so this node keeps its place in its own tree.
  clear();
  name = other.name;
  value = other.value;
  default_value = other.default_value;
  for (const Properties* node : other.leaf) {
    Properties* copy = new Properties(*node);
    copy->root = this;
    leaf.push_back(copy);
  }
  return *this;
}

Properties::~Properties() { clear(); }

void Properties::clear() {
  // Deleting a child runs its destructor, which clears the child's own children, so the whole
  // subtree goes.
  for (Properties* node : leaf) delete node;
  leaf.clear();
}

// The key "a.b\.c" gives "a" and "b.c". Empty parts are kept, so "a..b" gives three parts, and a
// lone backslash at the end is taken literally.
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
  for (Properties* node : leaf)
    if (node->name == childName) return node;
  return nullptr;
}

Properties& Properties::makeChild(const std::string& childName) {
  if (Properties* existing = child(childName)) return *existing;
  Properties* node = new Properties(childName.c_str());
  node->root = this;
  leaf.push_back(node);
  return *node;
}

// An empty key finds nothing here, whereas getNode() answers it with the node itself.
Properties* Properties::findNode(const std::string& key) const {
  if (key.empty()) return nullptr;
  const Properties* node = this;
  for (const std::string& part : splitKey(key)) {
    node = node->child(part);
    if (node == nullptr) return nullptr;
  }
  return const_cast<Properties*>(node);
}

// Creates each missing level on the way. Nodes are allocated one by one, so the reference stays
// valid when siblings are added, until the node itself is deleted.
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

// Looks at direct children only and does not split the name at dots. Ownership passes to the
// caller, who has to delete the node.
Properties* Properties::removeNode(const char* leafName) {
  auto it = std::find_if(leaf.begin(), leaf.end(),
                         [&](const Properties* node) { return node->name == leafName; });
  if (it == leaf.end()) return nullptr;
  Properties* node = *it;
  leaf.erase(it);
  node->root = nullptr;
  return node;
}

Properties* Properties::hasKey(const char* key) const { return child(key); }

const std::string& Properties::getProperty(const std::string& key) const {
  const Properties* node = findNode(key);
  if (node == nullptr) return m_empty;
  return node->value.empty() ? node->default_value : node->value;
}

// The result may be def itself, so a reference to it must not be kept when def was a temporary, as
// it is for a string literal.
const std::string& Properties::getProperty(const std::string& key, const std::string& def) const {
  const std::string& found = getProperty(key);
  return found.empty() ? def : found;
}

const std::string& Properties::getDefault(const std::string& key) const {
  const Properties* node = findNode(key);
  return node == nullptr ? m_empty : node->default_value;
}

const std::string& Properties::operator[](const std::string& key) const { return getProperty(key); }

// Even a plain read through this overload creates the node. It also copies the default into an
// empty value, so a later setDefault() no longer shows through for that key.
std::string& Properties::operator[](const std::string& key) {
  Properties& node = getNode(key);
  if (node.value.empty()) node.value = node.default_value;
  return node.value;
}

std::string Properties::setProperty(const std::string& key, const std::string& val) {
  Properties& node = getNode(key);
  // The old value is reported as a reader would have seen it, with the default standing in for an
  // empty value.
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
  // The list alternates keys and values. With num 5 the pairs at 0 and 2 are used and the odd last
  // entry is ignored. LONG_MAX means no count was given, and the list must then end with a null or
  // empty key.
  for (long i = 0; i + 1 < num || num == LONG_MAX; i += 2) {
    if (defaults[i] == nullptr || defaults[i][0] == '\0') break;
    std::string key = trim(defaults[i]);
    const char* val = defaults[i + 1] ? defaults[i + 1] : "";
    setDefault(key, val);
  }
}

void Properties::load(std::istream& in) {
  std::string pending;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = trim(line);
    // Blank and comment lines are skipped only outside a continuation. Within one, a '#' line is
    // part of the text and a blank line ends the entry.
    if (pending.empty() && (text.empty() || text[0] == '#' || text[0] == '!')) continue;
    // One backslash at the end continues the line, two do not. "a: 1, \" followed by "2" is read
    // as "a: 1, 2".
    if (!text.empty() && text.back() == '\\' && (text.size() < 2 || text[text.size() - 2] != '\\')) {
      text.pop_back();
      pending += text;  // a blank before the backslash belongs to the value
      continue;
    }
    pending += text;
    std::string key, val;
    if (splitKeyValue(pending, key, val)) setProperty(key, val);
    pending.clear();
  }
  // Input may end right after a continued line, and what was gathered by then still counts.
  std::string key, val;
  if (!pending.empty() && splitKeyValue(pending, key, val)) setProperty(key, val);
}

void Properties::collectNames(const std::string& prefix, std::vector<std::string>& out) const {
  for (const Properties* node : leaf) {
    std::string full = prefix.empty() ? node->name : prefix + "." + node->name;
    // A node that only groups others is left out, but an end node is listed even when empty.
    // Setting just "a.b" lists "a.b" and not "a".
    if (!node->value.empty() || !node->default_value.empty() || node->leaf.empty())
      out.push_back(full);
    node->collectNames(full, out);
  }
}

std::vector<std::string> Properties::propertyNames() const {
  std::vector<std::string> names;
  collectNames("", names);
  return names;
}

int Properties::size() const { return static_cast<int>(propertyNames().size()); }

Properties& Properties::operator<<(const Properties& other) {
  for (const std::string& key : other.propertyNames()) {
    const Properties* node = other.findNode(key);
    // A default in other arrives here as a set value. An empty entry in other empties the value
    // here, so this tree's own default shows again.
    setProperty(key, node->value.empty() ? node->default_value : node->value);
  }
  return *this;
}

void Properties::storeNode(std::ostream& out, const std::string& prefix) const {
  for (const Properties* node : leaf) {
    std::string full = prefix.empty() ? node->name : prefix + "." + node->name;
    // Picks the same nodes as collectNames(). Defaults are written like values, so loading the
    // output turns them into set values.
    if (!node->value.empty() || !node->default_value.empty() || node->leaf.empty())
      out << full << ": " << (node->value.empty() ? node->default_value : node->value) << "\n";
    node->storeNode(out, full);
  }
}

void Properties::store(std::ostream& out, const std::string& header) const {
  if (!header.empty()) out << "# " << header << "\n";
  storeNode(out, "");
}

void Properties::list(std::ostream& out) const { storeNode(out, ""); }

std::ostream& operator<<(std::ostream& out, const Properties& p) {
  p.list(out);
  return out;
}

std::string trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// An empty input gives no parts even if ignoreEmpty is false, while "a,,b" gives three parts, or
// two with ignoreEmpty. The delimiter must not be empty, or start would never advance.
vstring split(const std::string& input, const std::string& delimiter, bool ignoreEmpty) {
  vstring parts;
  if (input.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = input.find(delimiter, start);
    std::string part = trim(input.substr(start, pos == std::string::npos ? pos : pos - start));
    if (!(ignoreEmpty && part.empty())) parts.push_back(part);
    if (pos == std::string::npos) break;
    start = pos + delimiter.size();
  }
  return parts;
}

std::string normalize(std::string text) {
  text = trim(text);
  // std::tolower() is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Case and surrounding blanks do not matter. Text that matches neither word gives defaultValue.
bool toBool(std::string text, const std::string& yes, const std::string& no, bool defaultValue) {
  text = normalize(text);
  if (text == normalize(yes)) return true;
  if (text == normalize(no)) return false;
  return defaultValue;
}

}  // namespace coil
