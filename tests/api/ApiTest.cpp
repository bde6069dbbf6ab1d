// The utility API as the sheet states it: tables of the cases whose
// results the real one was seen to give.
#include <gtest/gtest.h>

#include <coil/Async.h>
#include <coil/Properties.h>
#include <coil/Time.h>
#include <coil/TimeValue.h>
#include <coil/stringutil.h>
#include <rtm/CORBA_SeqUtil.h>
#include <rtm/ConfigAdmin.h>
#include <rtm/CorbaNaming.h>
#include <rtm/NVUtil.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "RemoteTestSupport.h"

namespace {

// omniORB copies an Any holding a string through its code set converters,
// which exist only once an ORB is initialised: without one it crashes.
CORBA::ORB_ptr testOrb() {
  // A function-local static, so ORB_init runs once on first use and the environment and the naming
  // test share one ORB. ORB_init takes argc by reference and writable argument strings, hence the
  // local variables.
  static CORBA::ORB_ptr orb = [] {
    int argc = 1;
    char arg0[] = "api_test";
    char* argv[] = {arg0, nullptr};
    return CORBA::ORB_init(argc, argv);
  }();
  return orb;
}

// SetUp runs before the first test, so tests that copy lists of Any values have an ORB even though
// they never call testOrb.
class OrbEnvironment : public ::testing::Environment {
  void SetUp() override { testOrb(); }
};
// Registered during static initialisation, before the tests are run. googletest takes ownership
// and deletes the environment, so it must come from new and not be deleted here.
const auto* const kOrb = ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

// Mixes two strings with a Long and a boolean, to show what each function does with values that
// are not strings. The order matters: tests expect "b" at index 2 and check the printed order.
SDOPackage::NVList mixedList() {
  SDOPackage::NVList nv;
  CORBA_SeqUtil::push_back(nv, NVUtil::newNV("a", "1"));
  CORBA_SeqUtil::push_back(nv, NVUtil::newNV("n", CORBA::Long(7)));
  CORBA_SeqUtil::push_back(nv, NVUtil::newNV("b", "two"));
  CORBA_SeqUtil::push_back(nv, NVUtil::newNVBool("flag", true));
  return nv;
}

TEST(NVUtil, FindsConvertsAndPrintsEntries) {
  SDOPackage::NVList nv = mixedList();
  EXPECT_EQ(NVUtil::find_index(nv, "b"), 2);
  EXPECT_EQ(NVUtil::find_index(nv, "zz"), -1);
  CORBA::Long n = 0;
  EXPECT_TRUE(NVUtil::find(nv, "n") >>= n);
  EXPECT_EQ(n, 7);
  // The thrown object is a plain std::string, which a handler for std::exception would not catch.
  EXPECT_THROW(NVUtil::find(nv, "zz"), std::string);
  EXPECT_TRUE(NVUtil::isString(nv, "a"));
  EXPECT_FALSE(NVUtil::isString(nv, "n"));
  EXPECT_TRUE(NVUtil::isStringValue(nv, "b", "two"));
  EXPECT_FALSE(NVUtil::isStringValue(nv, "b", "one"));
  // A value that is not a string and a missing name both give an empty text; find_index can tell
  // them apart.
  EXPECT_EQ(NVUtil::toString(nv, "n"), "");
  EXPECT_EQ(NVUtil::toString(nv, "zz"), "");
  // Only "a" and "b" are strings, so the other two entries are not carried over.
  EXPECT_EQ(NVUtil::toProperties(nv).size(), 2);

  const std::string text = "a: 1\nn: not a string value\nb: two\nflag: not a string value\n";
  EXPECT_EQ(NVUtil::toString(nv), text);
  std::ostringstream out;
  NVUtil::dump(out, nv);
  EXPECT_EQ(out.str(), text);
  std::ostringstream captured;
  // The dump without a stream writes to std::cout, so its buffer is swapped for that one call. It
  // has to be put back before captured is destroyed, or std::cout would write into a dead buffer.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  NVUtil::dump(nv);
  std::cout.rdbuf(old);
  EXPECT_EQ(captured.str(), text);
}

TEST(NVUtil, AppendsCommaItemsOnceAndCopiesPropertiesInTheirOrder) {
  SDOPackage::NVList nv;
  // The first append creates "k" and the second adds "y". The third finds "x" already there and
  // adds nothing, yet still returns true.
  for (const char* v : {"x", "y", "x"}) EXPECT_TRUE(NVUtil::appendStringValue(nv, "k", v));
  EXPECT_EQ(NVUtil::toString(nv, "k"), "x,y");

  coil::Properties prop;
  // Set in an order that is not alphabetical, so a sorted copy would fail the check below.
  prop.setProperty("z.b", "1");
  prop.setProperty("z.a", "2");
  prop.setProperty("a", "3");
  SDOPackage::NVList copied = mixedList();
  NVUtil::copyFromProperties(copied, prop);  // replaces what was there
  EXPECT_EQ(NVUtil::toString(copied), "z.b: 1\nz.a: 2\na: 3\n");
  coil::Properties back;
  NVUtil::copyToProperties(back, mixedList());
  EXPECT_EQ(back.getProperty("b"), "two");
  EXPECT_FALSE(back.findNode("n"));
}

// Sums into its own member, so the test can read 1 + 2 + 3 = 6 only from the functor that for_each
// returns.
struct Sum {
  int total = 0;
  void operator()(CORBA::Long v) { total += v; }
};

TEST(CorbaSeqUtil, EditsSequencesAsTheRealOneDoes) {
  CORBA::LongSeq seq;
  for (CORBA::Long v : {1, 2, 3}) CORBA_SeqUtil::push_back(seq, v);
  EXPECT_EQ(CORBA_SeqUtil::for_each(seq, Sum()).total, 6);  // the functor's copy comes back
  EXPECT_EQ(CORBA_SeqUtil::find(seq, [](CORBA::Long v) { return v == 3; }), 2);
  EXPECT_EQ(CORBA_SeqUtil::find(seq, [](CORBA::Long v) { return v == 9; }), -1);
  CORBA::Long zero = 0, nine = 9;
  // 1, 2, 3 becomes 0, 1, 2, 3 and then 0, 1, 2, 3, 9. The length checks that follow count down
  // from these five.
  CORBA_SeqUtil::insert(seq, zero, 0);
  CORBA_SeqUtil::insert(seq, nine, 99);  // beyond the end: appended
  // The outer parentheses keep the macro from splitting its arguments at the comma between the
  // template arguments.
  EXPECT_EQ((CORBA_SeqUtil::front<CORBA::LongSeq, CORBA::Long>(seq)), 0);
  EXPECT_EQ((CORBA_SeqUtil::back<CORBA::LongSeq, CORBA::Long>(seq)), 9);
  CORBA_SeqUtil::erase(seq, 99);  // beyond the length: nothing
  EXPECT_EQ(seq.length(), 5u);
  CORBA_SeqUtil::erase(seq, seq.length());  // at the length: the last goes
  EXPECT_EQ(seq.length(), 4u);
  // From 0, 1, 2, 3 this takes out the 1 and leaves 0, 2, 3. So seq[1] is 2, and the 5 appended
  // afterwards lands at index 3.
  CORBA_SeqUtil::erase_if(seq, [](CORBA::Long v) { return v > 0; });  // the first only
  ASSERT_EQ(seq.length(), 3u);
  EXPECT_EQ(seq[1], 2);
  CORBA::LongSeq more;
  CORBA_SeqUtil::push_back(more, CORBA::Long(5));
  CORBA_SeqUtil::push_back_list(seq, more);
  EXPECT_EQ(seq[3], 5);
  CORBA_SeqUtil::clear(seq);
  EXPECT_EQ(seq.length(), 0u);
}

TEST(CoilTime, TimeValuesNormaliseAndRoundAsMeasured) {
  // Both parts end up with one sign: 3 s less 200000 us borrows a second to give 2 and 800000,
  // while -0.5 stays 0 and -500000. 5e-7 s is half a microsecond and rounds up to 1.
  struct Case {
    coil::TimeValue value;
    long sec, usec;
  } cases[] = {
      {coil::TimeValue(0, 2500000), 2, 500000},
      {coil::TimeValue(3, -200000), 2, 800000},
      {coil::TimeValue(1.5), 1, 500000},
      {coil::TimeValue(-0.5), 0, -500000},
      {coil::TimeValue(5e-7), 0, 1},
      {coil::TimeValue(1.5) - coil::TimeValue(2.25), 0, -750000},
      {coil::TimeValue(2.25) - coil::TimeValue(1.5), 0, 750000},
      {coil::TimeValue(1.5) + coil::TimeValue(2.25), 3, 750000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.sec(), c.sec) << double(c.value);
    EXPECT_EQ(c.value.usec(), c.usec) << double(c.value);
  }
  EXPECT_DOUBLE_EQ(double(coil::TimeValue(1.5) - coil::TimeValue(2.25)), -0.75);
  // With zero whole seconds, the sign has to come from the microseconds.
  EXPECT_EQ(coil::TimeValue(0, -1).sign(), -1);
  // The right operand need not be an lvalue here.
  const coil::TimeValue start = coil::gettimeofday();
  // Both calls return 0 on success. Together they wait about 2 ms, which gives the last check a
  // difference to see.
  EXPECT_EQ(coil::sleep(coil::TimeValue(0, 1000)), 0);
  EXPECT_EQ(coil::usleep(1000), 0);
  EXPECT_GT(double(coil::gettimeofday() - start), 0.0);
}

// Reaches the counter through a pointer, so copies of the functor still count in the test's own
// variable. The plain target is written before the atomic, so whoever sees the new count also sees
// the new target.
struct Count {
  explicit Count(std::atomic<int>* calls) : calls(calls) {}
  void operator()(int* target) {
    ++*target;
    ++*calls;
  }
  std::atomic<int>* calls;
};

// Polls for up to 30 seconds on a clock that does not jump. The condition is asked once more at
// the end, so one that comes true right at the deadline still passes.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return done();
}

TEST(CoilAsync, RunsTheFunctorOnceOnItsOwnThread) {
  std::atomic<int> calls{0};
  int target = 0;
  // Made without the third argument, so it stays the caller's to delete. Nothing runs before
  // invoke, which makes the first check of finished free of a race.
  coil::Async* kept = coil::AsyncInvoker(&target, Count(&calls));
  EXPECT_FALSE(kept->finished());
  kept->invoke();
  EXPECT_TRUE(eventually([&] { return kept->finished(); }));
  EXPECT_EQ(target, 1);
  delete kept;
  // Fire and forget: it deletes itself when it is done.
  coil::AsyncInvoker(&target, Count(&calls), true)->invoke();
  // The first run left the count at 1, so 2 means that the second has run. The object deletes
  // itself and cannot be polled. The wait also keeps target and calls in scope while the other
  // thread uses them.
  EXPECT_TRUE(eventually([&] { return calls == 2; }));
}

TEST(Coil, SplitTrimsItemsAndNormaliseLowersInPlace) {
  // Empty items are kept unless the third argument is true, but an empty input gives no items at
  // all rather than one empty item.
  EXPECT_EQ(coil::split(" a , b,,c ", ","), (coil::vstring{"a", "b", "", "c"}));
  EXPECT_EQ(coil::split("a,,b", ",", true), (coil::vstring{"a", "b"}));
  EXPECT_TRUE(coil::split("", ",").empty());
  std::string s = "  MiXed ";
  // Trims as well as lowers, and changes its argument besides returning the result.
  EXPECT_EQ(coil::normalize(s), "mixed");
  EXPECT_EQ(s, "mixed");
}

TEST(CoilProperties, TreeDumpAndNodeQueries) {
  coil::Properties p;
  p.setProperty("subscription_type", "flush");
  p.setProperty("serializer.cdr.endian", "little,big");
  std::ostringstream out;
  out << p;
  EXPECT_EQ(out.str(),
            "- subscription_type: flush\n- serializer\n  - cdr\n    - endian: little,big\n");
  EXPECT_TRUE(p.hasKey("serializer"));
  EXPECT_FALSE(p.hasKey("serializer.cdr"));  // direct children only
  EXPECT_TRUE(p.findNode("serializer.cdr"));
  // Counts direct children only: subscription_type and serializer.
  EXPECT_EQ(p.size(), 2);
  RTC::Properties same(p);  // the framework's other name for it
  EXPECT_EQ(same.getProperty("serializer.cdr.endian"), "little,big");
}

// The configuration sets as a component reaches them through m_configsets.
TEST(ConfigAdmin, ActivationWaitsForUpdateAndANamedUpdateLeavesTheActiveSet) {
  coil::Properties profile;
  profile.setProperty("conf.default.p", "1");
  profile.setProperty("conf.mode1.p", "2");
  profile.setProperty("conf.mode2.p", "3");
  RTC::ConfigAdmin admin;
  admin.seed(profile);
  // Starts at 0, the same as the default given when binding, so the 1 seen after update can only
  // come from the seeded set.
  int p = 0;
  ASSERT_TRUE(admin.bindParameter("p", p, "0", coil::stringTo));
  EXPECT_FALSE(admin.bindParameter("p", p, "0", coil::stringTo));  // a duplicate
  admin.update();
  EXPECT_STREQ(admin.getActiveId(), "default");
  EXPECT_EQ(p, 1);

  EXPECT_TRUE(admin.activateConfigurationSet("mode1"));
  EXPECT_EQ(p, 1);  // not applied yet
  admin.update();
  EXPECT_EQ(p, 2);
  // Copies mode2's value into p without activating that set, so the variable and the active id
  // differ from here on.
  admin.update("mode2");
  EXPECT_EQ(p, 3);
  EXPECT_STREQ(admin.getActiveId(), "mode1");
  admin.update("nosuchset");
  EXPECT_EQ(p, 3);
  for (const char* refused : {"_hidden", "nosuchset"})
    EXPECT_FALSE(admin.activateConfigurationSet(refused)) << refused;
  EXPECT_FALSE(admin.activateConfigurationSet(nullptr));

  // The name of the root node becomes the set's id, which the removal and lookup below use.
  coil::Properties extra("extra");
  extra.setProperty("p", "9");
  EXPECT_TRUE(admin.addConfigurationSet(extra));
  EXPECT_FALSE(admin.addConfigurationSet(extra));
  EXPECT_FALSE(admin.isActive());
  // Sets seeded from the profile cannot be removed, while the one added at run time can.
  for (const char* kept : {"default", "mode1", "mode2"})
    EXPECT_FALSE(admin.removeConfigurationSet(kept)) << kept;
  EXPECT_TRUE(admin.removeConfigurationSet("extra"));
  // An unknown id gives an empty set of properties rather than an error.
  EXPECT_EQ(admin.getConfigurationSet("extra").size(), 0);
}

TEST(CorbaNaming, BindsResolvesAndUnbindsByString) {
  // Declared before naming, so the server is destroyed after the client that talks to it.
  remotetest::NameServer ns;
  RTC::CorbaNaming naming(testOrb(), ns.address().c_str());
  EXPECT_TRUE(naming.isAlive());
  // Any live reference would do as the object to bind, and the root context is at hand.
  CORBA::Object_var root = naming.getRootContext();
  naming.bindByString("a.host_cxt/x.rtc", root);  // the contexts on the way are made
  CORBA::Object_var found = naming.resolve("a.host_cxt/x.rtc");
  EXPECT_TRUE(found->_is_equivalent(root));
  // A slash separates the steps of a name and a dot the id from the kind, so the round trip covers
  // two steps with a kind each.
  EXPECT_EQ(naming.toString(naming.toName("a.host_cxt/x.rtc")), "a.host_cxt/x.rtc");
  naming.unbind("a.host_cxt/x.rtc");
  // resolve returns a reference the caller owns, so the _var would release it if the call did not
  // throw.
  EXPECT_THROW(CORBA::Object_var(naming.resolve("a.host_cxt/x.rtc")),
               CosNaming::NamingContext::NotFound);
}

}  // namespace
