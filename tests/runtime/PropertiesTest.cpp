// coil::Properties: the key tree behind profiles, rtc.conf and configuration
// sets; coil::stringTo: the conversions configuration binding relies on.
#include <coil/Properties.h>
#include <coil/stringutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// Builds coil::Properties trees by each route they have, namely a string array, single sets, a
// text stream, a copy and a merge, then reads them back through getProperty, getDefault, findNode
// and propertyNames. Each test makes its own trees, so no state passes between tests and their
// order is free. The stringTo tests check the return value together with the variable written to.
// The last two tests press on size: trees far deeper than the reader accepts, and text the reader
// must refuse with an exact message.
TEST(Properties, ArrayKeepsValuesVerbatimAndTrimsKeys) {
  // Keys and values alternate, and an empty string in a key's place ends the list, so the three
  // entries after it must leave no trace. The value " " is a single blank and does not end
  // anything.
  static const char* profile[] = {"implementation_id",
                                  "Joy",
                                  "  conf.default.device ",
                                  " ",
                                  "conf.default.debugMode",
                                  "0",
                                  "",
                                  "after.terminator",
                                  "ignored"};
  coil::Properties p(profile);
  EXPECT_EQ(p.getProperty("conf.default.device"), " ");
  EXPECT_EQ(p.getDefault("conf.default.device"), " ");
  EXPECT_EQ(p["implementation_id"], "Joy");
  EXPECT_EQ(p.getProperty("conf.default.debugMode"), "0");
  EXPECT_EQ(p.findNode("after"), nullptr);
  // Defaults, not values: a value set later takes over and the default stays.
  EXPECT_EQ(p.setProperty("conf.default.debugMode", "1"), "0");
  EXPECT_EQ(p.getProperty("conf.default.debugMode"), "1");
  EXPECT_EQ(p.getDefault("conf.default.debugMode"), "0");
}

// Lookup goes from the value to the node's default, then to the caller's fallback, and finally to
// an empty string. For "a.b" that gives "dflt" and later "val", while the absent "a.c" gives "" or
// "given".
TEST(Properties, GetPropertyFallsBackToDefaultThenEmpty) {
  coil::Properties p;
  p.setDefault("a.b", "dflt");
  EXPECT_EQ(p.getProperty("a.b"), "dflt");
  p.setProperty("a.b", "val");
  EXPECT_EQ(p.getProperty("a.b"), "val");
  EXPECT_EQ(p.getProperty("a.c"), "");
  EXPECT_EQ(p.getProperty("a.c", "given"), "given");
  EXPECT_EQ(p.getProperty("a.b", "given"), "val");
  EXPECT_EQ(p.getProperty(""), "");
  // The const reference selects the const operator[], which only reads; the same brackets on p may
  // add nodes.
  const coil::Properties& ro = p;
  EXPECT_EQ(ro["a.b"], "val");
  EXPECT_EQ(p.findNode("x.y"), nullptr) << "a const read must not create nodes";
  p["x.y"] = "made";  // the non-const operator creates the node
  EXPECT_EQ(p.getProperty("x.y"), "made");
}

struct LoadCase {
  const char* text;
  // List every key the text yields, as the test compares the whole set of names and not just these
  // values.
  std::vector<std::pair<const char*, const char*> > expected;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class PropertiesLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(PropertiesLoad, ReadsKeysAndValues) {
  coil::Properties p;
  std::istringstream in(GetParam().text);
  p.load(in);
  std::vector<std::string> names;
  for (const auto& kv : GetParam().expected) {
    EXPECT_EQ(p.getProperty(kv.first), kv.second) << "key " << kv.first;
    names.push_back(kv.first);
  }
  std::vector<std::string> got = p.propertyNames();
  // Both lists are sorted, so a case may give its keys in any order.
  std::sort(got.begin(), got.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(got, names) << "nothing else is read from:\n" << GetParam().text;
}

// Only the first separator splits a line, hence "first: a=b:c" keeps "a=b:c". A trailing backslash
// joins the next line without its leading blanks, but a blank before the backslash stays: "one \"
// and "two" give "one two". At the end of the text the backslash is dropped and the value trimmed.
// A key alone, such as "solo", is still listed, with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Lines, PropertiesLoad,
    testing::Values(LoadCase{"a.b: one\n", {{"a.b", "one"}}},
                    LoadCase{"a.b=one\n", {{"a.b", "one"}}},
                    LoadCase{"a.b one two\n", {{"a.b", "one two"}}},
                    LoadCase{"  key   :   padded value  \r\n", {{"key", "padded value"}}},
                    LoadCase{"first: a=b:c\n", {{"first", "a=b:c"}}},
                    LoadCase{"# comment: no\n! also: no\n   # indented: no\nk: v\n", {{"k", "v"}}},
                    LoadCase{"list: A, \\\n   B, \\\n   C\nnext: x\n",
                             {{"list", "A, B, C"}, {"next", "x"}}},
                    LoadCase{"words: one \\\ntwo\n", {{"words", "one two"}}},
                    LoadCase{"last: unterminated \\", {{"last", "unterminated"}}},
                    LoadCase{"\n\n  \nsolo\n", {{"solo", ""}}}));

TEST(Properties, NodesNamesAndMerge) {
  coil::Properties p;
  p.setProperty("manager.modules.load_path", "./");
  p.setProperty("manager.components.precreate", "A");
  // getNode returns a reference into the tree, so keys asked of it are relative to "manager".
  coil::Properties& manager = p.getNode("manager");
  EXPECT_EQ(&manager, p.findNode("manager"));
  EXPECT_EQ(manager.getProperty("modules.load_path"), "./");
  EXPECT_NE(manager.hasKey("components"), nullptr);
  EXPECT_EQ(manager.hasKey("precreate"), nullptr) << "only direct children are keys";
  // Only full paths to the leaves are listed, in the order they were set; sorted names would put
  // components first.
  std::vector<std::string> names = p.propertyNames();
  EXPECT_EQ(names, (std::vector<std::string>{"manager.modules.load_path",
                                             "manager.components.precreate"}));

  coil::Properties other;
  // Just a default is set here, yet after the merge it must win over the value "A" that p already
  // holds.
  other.setDefault("manager.components.precreate", "B");
  other.setProperty("logger.enable", "NO");
  p << other;
  EXPECT_EQ(p.getProperty("manager.components.precreate"), "B");
  EXPECT_EQ(p.getProperty("manager.modules.load_path"), "./");
  EXPECT_EQ(p.getProperty("logger.enable"), "NO");

  coil::Properties copy(p);
  copy.setProperty("logger.enable", "YES");
  EXPECT_EQ(p.getProperty("logger.enable"), "NO") << "a copy shares no nodes";
}

struct UIntCase {
  const char* text;
  bool ok;
  unsigned int value;
};

// Conversion reads as far as the number goes, so "3x" gives 3. "-1" wraps to 4294967295, the
// largest 32-bit value, while 4294967296 is one too many and fails.
TEST(StringTo, UnsignedIntIsStreamExtraction) {
  const UIntCase cases[] = {
      {"3", true, 3},
      {"3x", true, 3},
      {" 5", true, 5},
      {"-1", true, 4294967295u},
      {"4294967295", true, 4294967295u},
      {"abc", false, 0},
      {"", false, 0},
      {"nan", false, 0},
      {"4294967296", false, 0},
      {"x3", false, 0},
  };
  for (const UIntCase& c : cases) {
    // 77 appears in no case, so a failed conversion that wrote anything would show.
    unsigned int value = 77;
    EXPECT_EQ(coil::stringTo(value, c.text), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 77u) << '"' << c.text << "\" (untouched on failure)";
  }
  unsigned int value = 77;
  EXPECT_FALSE(coil::stringTo(value, static_cast<const char*>(0)));
}

TEST(StringTo, StringIsVerbatimAndBoolOnlyZeroOrOne) {
  std::string s = "old";
  for (const char* text : {" ", "", "  two words  ", "3x"}) {
    EXPECT_TRUE(coil::stringTo(s, text));
    EXPECT_EQ(s, text);
  }
  // -1 marks text that must be refused; 0 and 1 are the results expected from accepted text.
  const std::pair<const char*, int> bools[] = {{"0", 0},  {"1", 1}, {"true", -1}, {"false", -1},
                                               {"2", -1}, {"", -1}, {"yes", -1}};
  for (const auto& [text, expected] : bools) {
    // Starting from true means "0" passes only if false is really written.
    bool value = true;
    EXPECT_EQ(coil::stringTo(value, text), expected >= 0) << '"' << text << '"';
    if (expected >= 0) {
      EXPECT_EQ(value, expected == 1) << '"' << text << '"';
    }
  }
}

// A chain key of `parts` parts: "k.k.k...".
std::string chainKey(std::size_t parts) {
  std::string key = "k";
  // A key of n parts takes 2n - 1 characters, for example 5 for "k.k.k", so the loop never has to
  // reallocate.
  key.reserve(parts * 2);
  for (std::size_t i = 1; i < parts; ++i) key += ".k";
  return key;
}

TEST(Properties, TreesOfAnyDepthCopyMergeListAndGoWithoutRecursion) {
  // Deep enough to overflow the stack of any walk by recursion.
  const std::size_t depth = 200000;
  const std::string key = chainKey(depth);
  {
    coil::Properties p;
    p.setProperty(key, "deep");
    p.setProperty("a.b", "shallow");
    coil::Properties copy(p);
    EXPECT_EQ(copy.getProperty(key), "deep");
    coil::Properties assigned;
    // Assignment replaces the whole tree, so this key must be gone afterwards.
    assigned.setProperty("x", "1");
    assigned = copy;
    EXPECT_EQ(assigned.getProperty(key), "deep");
    EXPECT_EQ(assigned.getProperty("x"), "");
    coil::Properties merged;
    merged << p;
    EXPECT_EQ(merged.getProperty(key), "deep");
    const std::vector<std::string> names = merged.propertyNames();
    // An assertion that stops the test, because the next lines index both names.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], key);
    EXPECT_EQ(names[1], "a.b");
    EXPECT_EQ(merged.size(), 2);
    // A node assigned from inside its own tree.
    coil::Properties& inner = merged.getNode("k.k");
    // The source lies inside the tree being replaced, so its nodes must survive until they are
    // taken over. Two levels drop away, leaving a chain of 199998 parts.
    merged = inner;
    EXPECT_EQ(merged.getProperty(chainKey(depth - 2)), "deep");
    copy.clear();
    EXPECT_TRUE(copy.propertyNames().empty());
  }  // and every tree is destroyed here
}

// The limit on key depth belongs to the reader; setProperty takes the 200000 parts of the test
// above.
TEST(Properties, ReaderRefusesDeepKeysBinaryDataAndTooMuchText) {
  struct Case {
    const char* name;
    // A std::string, since one text holds a NUL byte and is built with its length of 12; a plain C
    // string would end there.
    std::string text;
    std::string error;  // "" when the text loads
  } cases[] = {
      {"a key of the deepest allowed", chainKey(coil::Properties::kMaxKeyDepth) + ": v\n", ""},
      {"a key one part deeper", "a: 1\n" + chainKey(coil::Properties::kMaxKeyDepth + 1) + ": v\n",
       "line 2: key of more than 64 parts"},
      {"a deep key made by continuation lines", "ok: 1\nk.\\\n" + chainKey(100) + " v\n",
       "line 3: key of more than 64 parts"},
      {"a NUL byte", std::string("a: 1\nb: x\0y\n", 12),
       "line 2: binary data (byte 0x00), not a configuration file"},
      {"an escape byte", "a: \x1b[0m\n",
       "line 1: binary data (byte 0x1b), not a configuration file"},
      {"tabs, form feeds, CR LF and UTF-8", "a:\tb\r\n\f\nc: \xc3\xa9\n", ""},
      {"more than the size limit", std::string(coil::Properties::kMaxLoadSize, '#') + "\n",
       "line 1: more than 16 MiB, too large for a configuration file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coil::Properties p;
    std::istringstream in(c.text);
    std::string error;
    EXPECT_EQ(p.load(in, error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  // The framework's load() skips a key that is too deep and reads on.
  coil::Properties p;
  std::istringstream in(chainKey(1000) + ": v\nafter: 1\n");
  p.load(in);
  EXPECT_EQ(p.propertyNames(), std::vector<std::string>{"after"});
}

}  // namespace
