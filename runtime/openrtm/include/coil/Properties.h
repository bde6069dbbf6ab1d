// A tree of dotted keys ("a.b.c"), each node with a value and a default.
// Behind component profiles, manager configuration and configuration sets.
//
// Each node finds a child by name in constant time, so reading n keys takes
// time linear in n. Nothing walks the tree by recursion (copy, clear,
// destruction, merge, listing), so a tree of any depth is safe; the reader
// refuses keys deeper than kMaxKeyDepth.
#ifndef COIL_PROPERTIES_H
#define COIL_PROPERTIES_H

#include <coil/Export.h>
#include <climits>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace coil {

class COIL_EXPORT Properties {
 public:
  explicit Properties(const char* key = "", const char* value = "");
  explicit Properties(const std::map<std::string, std::string>& defaults);
  // Key/value pairs read until an empty key, stored as defaults. Keys are
  // trimmed; values are kept exactly as given (a one-blank value stays one blank).
  explicit Properties(const char* const defaults[], long num = LONG_MAX);
  Properties(const Properties& other);
  Properties& operator=(const Properties& other);
  ~Properties();

  const char* getName() const { return name.c_str(); }
  const std::string& getValue() const { return value; }
  const std::string& getDefaultValue() const { return default_value; }
  const std::vector<Properties*>& getLeaf() const { return leaf; }
  const Properties* getRoot() const { return root; }

  // The value, else the default, else "".
  const std::string& getProperty(const std::string& key) const;
  const std::string& getProperty(const std::string& key, const std::string& def) const;
  const std::string& getDefault(const std::string& key) const;
  const std::string& operator[](const std::string& key) const;
  std::string& operator[](const std::string& key);

  // Both return the previous value.
  std::string setProperty(const std::string& key, const std::string& value);
  std::string setDefault(const std::string& key, const std::string& value);
  void setDefaults(const char* const defaults[], long num = LONG_MAX);

  // Reads "key: value", "key=value" and "key value" lines; '#' and '!' start
  // comments, a trailing '\' continues a line. A key of more than
  // kMaxKeyDepth parts is skipped. A UTF-8 byte-order mark before the first
  // line is no part of it.
  void load(std::istream& in);

  // --- beyond the framework's interface --------------------------------
  // The most parts a key read by load() may have, and the most bytes one
  // load(in, error) reads.
  static const std::size_t kMaxKeyDepth = 64;
  static const std::size_t kMaxLoadSize = std::size_t(16) << 20;
  // load() that refuses, instead of skipping or reading on: a key deeper
  // than kMaxKeyDepth, more than kMaxLoadSize bytes, and binary data (a NUL
  // or another control character than tab, CR, LF, FF). False with "line N:
  // why"; the keys before the line that failed are kept.
  bool load(std::istream& in, std::string& error);
  // The same, and a note ("line N: ...") in `notes` for each line that is
  // read but likely not what was meant: a key with no separator and no
  // value.
  bool load(std::istream& in, std::string& error, std::vector<std::string>& notes);
  void store(std::ostream& out, const std::string& header = "") const;
  void list(std::ostream& out) const;

  // Full keys of every node that holds a value or a default.
  std::vector<std::string> propertyNames() const;
  int size() const;

  Properties* findNode(const std::string& key) const;
  Properties& getNode(const std::string& key);
  bool createNode(const std::string& key);
  Properties* removeNode(const char* leaf_name);
  Properties* hasKey(const char* key) const;
  void clear();

  // Merges every value of another tree into this one.
  Properties& operator<<(const Properties& other);

  static std::vector<std::string> splitKey(const std::string& key);

 private:
  Properties* child(const std::string& name) const;
  Properties& makeChild(const std::string& name);
  void adopt(Properties* node);
  void copyTreeFrom(const Properties& other);
  bool readLines(std::istream& in, bool strict, std::string* error,
                 std::vector<std::string>* notes);
  // Calls visit(node, full key) for every node below this one, parents
  // before children, children in order.
  template <typename Visit>
  void walk(Visit visit) const;

  std::string name;
  std::string value;
  std::string default_value;
  Properties* root;
  std::vector<Properties*> leaf;
  std::unordered_map<std::string, Properties*> m_children;  // leaf by name
  std::string m_empty;
};

// A dump of the tree below `p`: "- name: value" for each leaf, "- name" for
// a node with children, which follow two blanks further in.
COIL_EXPORT std::ostream& operator<<(std::ostream& out, const Properties& p);

}  // namespace coil

#endif
