// The manager: creating components from "Type?k=v" arguments, instance
// names, connections and activation from the configuration, configuration
// keys for components, and a shutdown that takes every component down.

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "RuntimeTestSupport.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

using rttest::Call;
using rttest::Probe;
typedef std::vector<std::string> Names;

// Outlives the components, which are deleted by the manager.
std::vector<Call> g_log;

// Keys and values alternate, and an empty string ends the list. The level 3 differs from the
// probe's bound default 1, so a test can tell whether the profile's value arrived.
const char* const kProbeProfile[] = {
    "implementation_id",  "Probe", "type_name", "Probe", "category", "Category",
    "conf.default.level", "3",     ""};

// The log is passed in because the manager deletes its components. Calls up to and including the
// deletion can then still be read after a shutdown.
RTC::RTObject_impl* createProbe(RTC::Manager* m) { return new Probe(m, &g_log); }
void deleteProbe(RTC::RTObject_impl* rtc) { delete rtc; }

// An output and an input of each of two types.
class Ends : public RTC::DataFlowComponentBase {
 public:
  explicit Ends(RTC::Manager* m)
      : RTC::DataFlowComponentBase(m),
        numberOut("numberOut", numberSent),
        textOut("textOut", textSent),
        numberIn("numberIn", numberGot),
        textIn("textIn", textGot) {}
  // Connection items such as "A.numberOut:B.numberIn" find ports by the names given here.
  RTC::ReturnCode_t onInitialize() override {
    addOutPort("numberOut", numberOut);
    addOutPort("textOut", textOut);
    addInPort("numberIn", numberIn);
    addInPort("textIn", textIn);
    return RTC::RTC_OK;
  }
  // The data members stand before the ports because members are built in order of declaration and
  // each port is bound to one of them.
  RTC::TimedULong numberSent{}, numberGot{};
  RTC::TimedString textSent, textGot;
  RTC::OutPort<RTC::TimedULong> numberOut;
  RTC::OutPort<RTC::TimedString> textOut;
  RTC::InPort<RTC::TimedULong> numberIn;
  RTC::InPort<RTC::TimedString> textIn;
};

const char* const kEndsProfile[] = {"implementation_id", "Ends",     "type_name", "Ends",
                                    "category",          "Category", ""};

// A test that needs several managers shuts each one down and sets the pointer to null before
// starting the next. TearDown then deals only with a manager that is still running.
class ManagerTest : public testing::Test {
 protected:
  // The log is global and would otherwise carry calls over from an earlier test.
  void SetUp() override { g_log.clear(); }
  void TearDown() override {
    if (manager) manager->shutdown();
  }

  // A manager on an empty configuration file plus -o overrides, with the
  // two test types registered; every component on the simulation context.
  RTC::Manager& start(const std::vector<std::string>& overrides = {}) {
    std::vector<std::string> args = {"-f", dir.file("rtc.conf", ""), "-o",
                                     "exec_cxt.periodic.type:SimulationExecutionContext"};
    // Overrides come after the fixture's own, and a later -o wins for the same key. That is how
    // one test below replaces the simulation context with a periodic one.
    for (const std::string& o : overrides) {
      args.push_back("-o");
      args.push_back(o);
    }
    manager = rttest::initManager(args);
    // A function that returns a reference cannot use ASSERT macros. The exception ends the test
    // and carries the manager's reason along.
    if (manager == nullptr) throw std::runtime_error("init failed: " + RTC::Manager::initError());
    coil::Properties probe(kProbeProfile), ends(kEndsProfile);
    EXPECT_TRUE(manager->registerFactory(probe, createProbe, deleteProbe));
    EXPECT_TRUE(manager->registerFactory(ends, RTC::Create<Ends>, RTC::Delete<Ends>));
    return *manager;
  }
  // The cast gives null for a component of the other type, so tests check the pointer where the
  // component might not be there.
  Probe* probe(const char* name) { return dynamic_cast<Probe*>(manager->getComponent(name)); }
  Ends* ends(const char* name) { return dynamic_cast<Ends*>(manager->getComponent(name)); }

  rttest::ScratchDir dir;
  RTC::Manager* manager = nullptr;
};

TEST_F(ManagerTest, CreatesComponentsFromTypeAndProperties) {
  // What follows the '?' has two uses: instance_name names the component, and every pair, known to
  // the manager or not, ends up in the component's properties, as color does.
  RTC::Manager& m = start();
  RTC::RTObject_impl* comp =
      m.createComponent("Probe?instance_name=Arm&color=blue&exec_cxt.periodic.rate=50");
  ASSERT_NE(comp, nullptr) << m.lastError();
  EXPECT_STREQ(comp->getInstanceName(), "Arm");
  EXPECT_STREQ(comp->getTypeName(), "Probe");
  EXPECT_EQ(comp->getProperties()["color"], "blue");
  EXPECT_EQ(comp->getProperties()["exec_cxt.periodic.rate"], "50");
  EXPECT_EQ(m.getComponent("Arm"), comp);
  EXPECT_EQ(comp->executionContext(0), &m.simulationContext());
  EXPECT_EQ(comp->getState(), RTC::INACTIVE_STATE);
  // A name can belong to one live component only, so the second Arm is refused instead of being
  // renamed.
  EXPECT_EQ(m.createComponent("Probe?instance_name=Arm"), nullptr) << "the name is taken";

  EXPECT_EQ(m.createComponent("Nobody?instance_name=X"), nullptr);
  EXPECT_NE(m.lastError().find("Nobody"), std::string::npos) << m.lastError();
  // Each entry pairs the arguments with a fragment the error must contain. The rate is checked as
  // a whole text, so "50x" is refused and not read as 50.
  const std::pair<const char*, const char*> refused[] = {
      {"Probe?exec_cxt.periodic.rate=fast", "exec_cxt.periodic.rate"},
      {"Probe?exec_cxt.periodic.rate=0", "exec_cxt.periodic.rate"},
      {"Probe?exec_cxt.periodic.rate=50x", "not '50x'"},
      {"Probe?exec_cxt.periodic.rate=2e9", "not '2e9'"},
      {"Probe?exec_cxt.periodic.type=ExtTrig", "unknown execution context type 'ExtTrig'"},
  };
  for (const auto& [args, fragment] : refused) {
    EXPECT_EQ(m.createComponent(args), nullptr) << args;
    EXPECT_NE(m.lastError().find(fragment), std::string::npos) << m.lastError();
  }
  // Only Arm is left. The refusals, some of which concern a known type with a bad context option,
  // must leave nothing behind in the manager's list.
  EXPECT_EQ(m.getComponents().size(), 1u) << "a refused component is not kept";

  coil::Properties again(kProbeProfile);
  EXPECT_FALSE(m.registerFactory(again, createProbe, deleteProbe)) << "a duplicate factory";
}

TEST_F(ManagerTest, RefusesARateNoContextCanKeep) {
  // Each would have rounded the period to 0 ns (a division by zero),
  // overflowed the clock, spun, or been read as its leading number.
  for (const char* rate : {"2e9", "1e300", "1e-300", "1000abc", "inf", "-inf", "nan", "-5", "0",
                           "abc", "1e400", "0x"}) {
    SCOPED_TRACE(rate);
    // These managers are set up without start(), which would throw at the very failure that is
    // expected here.
    std::vector<std::string> args = {"-f", dir.file("rtc.conf", ""), "-o",
                                     std::string("exec_cxt.periodic.rate:") + rate};
    manager = rttest::initManager(args);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(
        RTC::Manager::initError(),
        std::string("exec_cxt.periodic.rate must be a number of Hz from 1e-06 to 1e+09, not '") +
            rate + "'");
    // Should a bad rate be accepted after all, that manager is shut down so the next rate still
    // gets a fresh start.
    if (manager) manager->shutdown();
    manager = nullptr;
  }
  // Both limits are themselves allowed, and blanks around the number do no harm. These rates come
  // from the file instead of -o, so the two ways in are both covered.
  for (const char* rate : {"1e9", "1e-6", "1000", " 2.5e3 "}) {
    SCOPED_TRACE(rate);
    std::vector<std::string> args = {
        "-f", dir.file("rtc.conf", std::string("exec_cxt.periodic.rate ") + rate + "\n")};
    manager = rttest::initManager(args);
    ASSERT_NE(manager, nullptr) << RTC::Manager::initError();
    manager->shutdown();
    manager = nullptr;
  }
  // Below the manager, a context refuses such a rate too.
  RTC::SimulationExecutionContext context;
  // The casts give the list one element type, because NAN is a float and a braced list with mixed
  // types would not compile here.
  for (double rate : {2e9, 1e-300, 0.0, -1.0, double(HUGE_VAL), double(NAN)})
    EXPECT_EQ(context.setRate(rate), RTC::BAD_PARAMETER) << rate;
  // A refused rate leaves the old one in force, here the 1000 Hz the context was built with.
  EXPECT_EQ(context.getRate(), 1000.0);
}

TEST_F(ManagerTest, PendingStopSignalEndsReadingTheConfiguration) {
  // A host that takes SIGINT and SIGTERM synchronously has them blocked
  // while the manager reads its configuration: one that arrives then must
  // still end the read.
  std::string text;
  // A thousand well-formed lines: the read has no reason of its own to fail, so the error below
  // can only come from the signal.
  for (int i = 0; i < 1000; ++i)
    text += "Category.Probe.conf.default.p" + std::to_string(i) + ": 1\n";
  const std::string conf = dir.file("long.conf", text);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    // The signal must be blocked before it is raised. Otherwise its default action would end the
    // test process.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &old), 0);
    // raise() sends to the calling thread, so the signal is already pending there when the manager
    // starts to read.
    ASSERT_EQ(raise(sig), 0);
    manager = rttest::initManager({"-f", conf});
    timespec now{0, 0};
    // With a zero timeout this only collects a signal that is still pending. It shows that the
    // manager noticed the signal without consuming it, so the host can still receive it. It must
    // also come before the old mask is restored, or the signal would then be delivered and end the
    // process.
    EXPECT_EQ(sigtimedwait(&stop, nullptr, &now), sig);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(RTC::Manager::initError(),
              "reading configuration file " + conf + " stopped by " + strsignal(sig));
  }
}

TEST_F(ManagerTest, InstanceNamesTakeTheLowestFreeIndex) {
  RTC::Manager& m = start();
  for (const char* expected : {"Probe0", "Probe1", "Probe2"}) {
    RTC::RTObject_impl* comp = m.createComponent("Probe");
    ASSERT_NE(comp, nullptr) << m.lastError();
    EXPECT_STREQ(comp->getInstanceName(), expected);
  }
  // With 0, 1 and 2 in use, deleting Probe1 opens a gap. The next component fills it and becomes
  // Probe1, and the one after that takes 3, the lowest number still free.
  ASSERT_TRUE(m.deleteComponent("Probe1"));
  EXPECT_STREQ(m.createComponent("Probe")->getInstanceName(), "Probe1");
  EXPECT_STREQ(m.createComponent("Probe")->getInstanceName(), "Probe3");
  // Numbers are counted for each type separately, so the four probes do not push this one past 0.
  EXPECT_STREQ(m.createComponent("Ends")->getInstanceName(), "Ends0");
}

TEST_F(ManagerTest, ConnectsPortsByName) {
  struct Case {
    const char* connection;
    // Doubles as the expected outcome: a value of 0 or more means the connection must succeed, and
    // -1 means it must be refused with the given error.
    long firstRead;  // after writing 1, 2, 3; -1 when the connection is refused
    const char* error;
  };
  // The first read tells which samples the buffer kept. With length 2 and the default policy,
  // writing 1, 2, 3 drops the oldest and leaves 2, 3, so the read gives 2. With do_nothing the
  // third sample is refused and 1, 2 stay, so it gives 1. The ends may stand in either order, as
  // the reversed entry shows.
  const Case cases[] = {
      {"A.numberOut:B.numberIn", 1, ""},
      {" A.numberOut : B.numberIn ", 1, ""},
      {"B.numberIn:A.numberOut", 1, ""},
      {"A.numberOut:B.numberIn(buffer.length=2)", 2, ""},
      {"A.numberOut:B.numberIn(dataflow_type=push&buffer.length=2&buffer.write.full_policy=do_"
       "nothing)",
       1, ""},
      {"Ghost.numberOut:B.numberIn", -1, "no instance named Ghost"},
      {"A.numberOut:Ghost.numberIn", -1, "no instance named Ghost"},
      {"A.nothing:B.numberIn", -1, "has no port nothing"},
      {"A.numberOut:B.textOut", -1, "two outputs"},
      {"A.numberIn:B.textIn", -1, "two inputs"},
      {"A.textOut:B.numberIn", -1, "data types differ"},
      {"A.numberOut:B.numberIn(buffer.length=none)", -1, "buffer.length"},
      {"A.numberOut-B.numberIn", -1, "Instance.port:Instance.port"},
      {"A.numberOut:B.numberIn(buffer.length=2", -1, "missing ')'"},
      {"A.numberOut:B.numberIn(buffer.length=2)x", -1, "text after ')': 'x'"},
      {"A.numberOut:B.numberIn(buffer.length=2) (buffer.length=3)", -1, "text after ')'"},
      {"A.numberOut:B.numberIn(buffer.length=3x)", -1,
       "buffer.length must be a positive integer, not '3x'"},
      {"A.numberOut:B.numberIn(buffer.length=1e3)", -1, "not '1e3'"},
      {"A.numberOut:B.numberIn(buffer.length=2.5)", -1, "not '2.5'"},
      {"A.numberOut:B.numberIn(buffer.length=0)", -1, "not '0'"},
      {"A.numberOut:B.numberIn(buffer.length=-1)", -1, "not '-1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    // A new manager for each case keeps a connection made by one from taking part in the next.
    RTC::Manager& m = start();
    ASSERT_NE(m.createComponent("Ends?instance_name=A"), nullptr);
    ASSERT_NE(m.createComponent("Ends?instance_name=B"), nullptr);
    const bool ok = m.connect(c.connection);
    EXPECT_EQ(ok, c.firstRead >= 0) << m.lastError();
    if (ok) {
      Ends& a = *ends("A");
      Ends& b = *ends("B");
      for (CORBA::ULong v = 1; v <= 3; ++v) {
        a.numberSent.data = v;
        a.numberOut.write();
      }
      // One read is enough, since it takes the oldest sample still in the buffer.
      ASSERT_TRUE(b.numberIn.read());
      EXPECT_EQ(static_cast<long>(b.numberGot.data), c.firstRead);
    } else {
      EXPECT_NE(m.lastError().find(c.error), std::string::npos) << m.lastError();
      // The error must quote the item exactly as written, blanks included, so that a user can find
      // it in a long list.
      EXPECT_NE(m.lastError().find(c.connection), std::string::npos) << "names the connection";
    }
    // A second manager is started only after this one is down. The null keeps TearDown from
    // shutting the same manager down twice.
    manager->shutdown();
    manager = nullptr;
  }
}

TEST_F(ManagerTest, ActivateManagerRunsTheListsFromTheConfiguration) {
  // The lists depend on each other: connections need the components, and activation needs Probe0.
  // The Ends without a name becomes Ends0 although A is of the same type, because A has a name of
  // its own and takes no number.
  RTC::Manager& m =
      start({"manager.components.precreate:Probe, Ends?instance_name=A, Ends",
             "manager.components.preconnect:A.numberOut:Ends0.numberIn(buffer.length=1),"
             " A.textOut:Ends0.textIn",
             "manager.components.preactivation:Probe0"});
  ASSERT_TRUE(m.activateManager()) << m.lastError();
  ASSERT_NE(probe("Probe0"), nullptr);
  EXPECT_EQ(ends("A")->numberOut.connectionCount(), 1);
  EXPECT_EQ(ends("A")->textOut.connectionCount(), 1);
  EXPECT_EQ(probe("Probe0")->getState(), RTC::INACTIVE_STATE) << "activation is a request";
  // activateManager() only asked for the activation. The simulation context has no thread, so the
  // state changes with this tick.
  m.simulationContext().tick();
  EXPECT_EQ(probe("Probe0")->getState(), RTC::ACTIVE_STATE);
  // A component that is not in the activation list stays inactive, even when it is connected to
  // others.
  EXPECT_EQ(ends("Ends0")->getState(), RTC::INACTIVE_STATE);
}

// The runtime's log of a manager started with logMore(), one entry per line.
std::vector<std::string> logLines(const rttest::ScratchDir& dir) {
  std::vector<std::string> lines;
  std::ifstream in(dir.path() + "/rtm.log");
  for (std::string line; std::getline(in, line);) {
    // Cuts off whatever stands before "rtm " on a line, so that entries can be compared as exact
    // text. A line without it is kept whole, which makes an unexpected entry show up in the
    // comparison.
    const std::size_t text = line.find("rtm ");
    lines.push_back(text == std::string::npos ? line : line.substr(text));
  }
  return lines;
}
// Adds the log file and the level to a copy of the options. At WARN the informational entries are
// left out, so an empty log means there was nothing to warn about.
std::vector<std::string> logTo(const rttest::ScratchDir& dir, std::vector<std::string> options) {
  options.push_back("logger.file_name:" + dir.path() + "/rtm.log");
  options.push_back("logger.log_level:WARN");
  return options;
}

// The third entry names the first pair again with the ends swapped and other options. It still
// counts as a duplicate, because the ports decide and not the text.
TEST_F(ManagerTest, DuplicatePreconnectIsWarnedAndConnectedOnce) {
  RTC::Manager& m =
      start(logTo(dir, {"manager.components.precreate:Ends?instance_name=A, Ends?instance_name=B",
                        "manager.components.preconnect:A.numberOut:B.numberIn, A.textOut:B.textIn,"
                        " B.numberIn:A.numberOut(buffer.length=4)"}));
  // A duplicate is no error: activation succeeds and the list is worked through to its end.
  ASSERT_TRUE(m.activateManager()) << m.lastError();
  EXPECT_EQ(ends("A")->numberOut.connectionCount(), 1);
  EXPECT_EQ(ends("A")->textOut.connectionCount(), 1);
  EXPECT_EQ(logLines(dir),
            std::vector<std::string>{
                "rtm WARN: preconnect 'B.numberIn:A.numberOut(buffer.length=4)': "
                "B.numberIn and A.numberOut are connected already; not connected twice"});
  ends("A")->numberSent.data = 7;
  ends("A")->numberOut.write();
  ASSERT_TRUE(ends("B")->numberIn.read());
  // A second connection would have delivered the 7 twice, and one copy would still be waiting
  // after the read.
  EXPECT_FALSE(ends("B")->numberIn.isNew()) << "the sample came once";
}

TEST_F(ManagerTest, MaxInstanceIsEnforced) {
  RTC::Manager& m = start();
  const char* const profile[] = {
      "implementation_id", "Pair",         "type_name", "Pair", "category",
      "Category",          "max_instance", "2",         ""};
  coil::Properties pair(profile);
  // The same class serves a second type: the factory's name and limit come from the profile, not
  // from the C++ class.
  ASSERT_TRUE(m.registerFactory(pair, RTC::Create<Ends>, RTC::Delete<Ends>));
  ASSERT_NE(m.createComponent("Pair"), nullptr);
  ASSERT_NE(m.createComponent("Pair"), nullptr);
  EXPECT_EQ(m.createComponent("Pair"), nullptr);
  EXPECT_EQ(m.lastError(), "cannot create another Pair: its max_instance is 2");
  // The limit counts living components. With Pair0 gone one of the two places is free, so the next
  // creation succeeds.
  ASSERT_TRUE(m.deleteComponent("Pair0"));
  EXPECT_NE(m.createComponent("Pair"), nullptr) << m.lastError();
  EXPECT_NE(m.createComponent("Probe"), nullptr) << "a profile without max_instance has no limit";
}

// Each mistake must cost a warning and no more, so activateManager() still has to succeed. A
// suggestion is added only where a known name is close: "rat" leads to "rate", while
// corba.whatever gets none.
TEST_F(ManagerTest, LikelyMistakesAreWarnedNamingTheKey) {
  struct Case {
    std::vector<std::string> options;
    std::string warning;  // "" for none
  } cases[] = {
      {{"manager.components.preactivaton:Probe0"},
       "rtm WARN: unknown configuration key manager.components.preactivaton (ignored) (did you "
       "mean manager.components.preactivation?)"},
      {{"exec_cxt.periodic.rat:500"},
       "rtm WARN: unknown configuration key exec_cxt.periodic.rat (ignored) (did you mean "
       "exec_cxt.periodic.rate?)"},
      {{"naming.enabled:YES"},
       "rtm WARN: unknown configuration key naming.enabled (ignored) (did you mean "
       "naming.enable?)"},
      {{"logger.color:on"}, "rtm WARN: unknown configuration key logger.color (ignored)"},
      {{"manager.components.preconnect:A.numberOut:B.numberIn(buffer.lenght=3)"},
       "rtm WARN: preconnect 'A.numberOut:B.numberIn(buffer.lenght=3)': unknown connection option "
       "buffer.lenght (ignored) (did you mean buffer.length?)"},
      {{"Category.Probe.conf.default.level:abc"},
       "rtm WARN: P: configuration parameter default.level value 'abc' does not convert; its "
       "default '1' applies"},
      {{"corba.whatever:1"}, "rtm WARN: unknown configuration key corba.whatever (ignored)"},
      {{"corba.limits.max_conectors:4"},
       "rtm WARN: unknown configuration key corba.limits.max_conectors (ignored) (did you mean "
       "corba.limits.max_connectors?)"},
      {{"manger.modules.load_path:."},
       "rtm WARN: unknown configuration key manger.modules.load_path (ignored) (did you mean "
       "manager.modules.load_path?)"},
      {{"arm_sim.anything:1"}, "rtm WARN: unknown configuration key arm_sim.anything (ignored)"},
      {{"Categroy.Probe.conf.default.level:7"},
       "rtm WARN: unknown configuration key Categroy.Probe.conf.default.level (ignored) (did you "
       "mean Category.Probe.conf.default.level?)"},
      {{"Category.Probe.conf.default.levl:7"},
       "rtm WARN: P: unknown configuration parameter levl (Category.Probe.conf.default.levl, "
       "ignored) (did you mean level?)"},
      {{"Category.Probe.conf.__widget__.level:text"}, ""},
      {{"manager.components.preconnect:A.numberOut:B.numberIn(dataflow_type=push&buffer.length=2)",
        "Category.Probe.conf.default.level:7", "corba.nameservers:127.0.0.1:1", "manager.name:m"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    std::vector<std::string> options = c.options;
    // All cases share these components, because the connection options need A and B, and the
    // configuration parameters need P, before their mistakes can be noticed.
    options.push_back(
        "manager.components.precreate:Ends?instance_name=A, Ends?instance_name=B, "
        "Probe?instance_name=P");
    RTC::Manager& m = start(logTo(dir, options));
    ASSERT_TRUE(m.activateManager()) << m.lastError();
    // One period is run before the log is read, so a warning raised during it would count as well.
    m.simulationContext().tick();
    const std::vector<std::string> lines = logLines(dir);
    // The whole log is compared. A second warning, or any warning in the last two cases, fails the
    // test just as a missing one does.
    EXPECT_EQ(lines,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    manager->shutdown();
    manager = nullptr;
    // The cases write to the same path, and a leftover file could bring one case's lines into the
    // next.
    std::remove((dir.path() + "/rtm.log").c_str());
  }
}

TEST_F(ManagerTest, ActivateManagerStopsAtTheFirstBadEntry) {
  // One bad entry for each of the three lists. The error has to name the entry's own culprit: a
  // type, an instance or a port.
  const std::pair<const char*, const char*> cases[] = {
      {"manager.components.precreate:Probe,Nobody", "unknown component type 'Nobody'"},
      {"manager.components.preactivation:Ghost0", "preactivation: no instance named Ghost0"},
      {"manager.components.preconnect:Probe0.x:Probe0.y", "Probe0 has no port x"},
  };
  for (const auto& [entry, error] : cases) {
    SCOPED_TRACE(entry);
    // The first override creates Probe0. Without it the preconnect case would fail for lack of the
    // instance and never get to the unknown port.
    RTC::Manager& m = start({"manager.components.precreate:Probe", entry});
    EXPECT_FALSE(m.activateManager());
    EXPECT_NE(m.lastError().find(error), std::string::npos) << m.lastError();
    manager->shutdown();
    manager = nullptr;
  }
}

TEST_F(ManagerTest, ConfigurationKeysReachTheComponent) {
  struct Case {
    std::vector<std::string> overrides;
    const char* instance;
    int level;
    const char* label;
  };
  // Keys in a component's own file leave out the "Category.Probe." prefix, since the key that
  // names the file already says whom it is for. The two files also show both separators, ':' and
  // '='.
  const std::string file = dir.file("probe.conf", "# for Probe\nconf.default.level: 11\n");
  const std::string otherFile = dir.file("other.conf", "conf.default.label= from file\n");
  // A key for the instance beats the same key for the type: with 9 for Probe and 12 for Arm, Arm
  // gets 12. Keys that do not collide are combined, so Arm can take level 11 from the type's file
  // and its label from its own.
  const Case cases[] = {
      {{}, "", 3, "none"},  // the profile's own default
      {{"Category.Probe.conf.default.level:9"}, "", 9, "none"},
      {{"Category.Probe.conf.default.label:a:b"}, "", 3, "a:b"},  // -o splits at the first ':'
      {{"Category.Probe.config_file:" + file}, "", 11, "none"},
      {{"Category.Probe.config_file:" + file, "Category.Arm.config_file:" + otherFile},
       "Arm",
       11,
       "from file"},
      {{"Category.Probe.conf.default.level:9", "Category.Arm.conf.default.level:12"},
       "Arm",
       12,
       "none"},
      {{"Category.Arm.conf.default.level:12"}, "", 3, "none"},  // another instance's key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.overrides));
    RTC::Manager& m = start(c.overrides);
    // Without an instance the arguments are just "Probe", otherwise "Probe?instance_name=Arm".
    const std::string args =
        std::string("Probe") + (*c.instance ? "?instance_name=" : "") + c.instance;
    RTC::RTObject_impl* comp = m.createComponent(args.c_str());
    ASSERT_NE(comp, nullptr) << m.lastError();
    // The reference is good only until the shutdown at the end of the loop, which deletes the
    // component.
    Probe& p = *dynamic_cast<Probe*>(comp);
    EXPECT_EQ(p.level, c.level);
    EXPECT_EQ(p.label, c.label);
    manager->shutdown();
    manager = nullptr;
  }

  // The manager itself starts, because a component's file is read when the component is created. A
  // missing file then refuses the creation.
  RTC::Manager& m = start({"Category.Probe.config_file:" + dir.path() + "/missing.conf"});
  EXPECT_EQ(m.createComponent("Probe"), nullptr);
  EXPECT_NE(m.lastError().find("missing.conf"), std::string::npos) << m.lastError();
}

TEST_F(ManagerTest, ShutdownTakesEveryComponentDownAndInitWorksAgain) {
  RTC::Manager& m = start();
  ASSERT_NE(m.createComponent("Probe?instance_name=Active"), nullptr);
  ASSERT_NE(m.createComponent("Probe?instance_name=Idle"), nullptr);
  ASSERT_TRUE(m.activate("Active"));
  // The first tick activates the component and the second runs a full cycle, so the shutdown meets
  // a component in the middle of its work.
  m.simulationContext().tick();
  m.simulationContext().tick();
  g_log.clear();

  manager->shutdown();
  manager = nullptr;
  // Newest first; the active one leaves ACTIVE without running another cycle.
  Names names;
  for (const Call& c : g_log) names.push_back(c.name);
  // Idle was created last and goes first, with onShutdown, onFinalize and its deletion. Active
  // follows with the same three after an onDeactivated. There is no onExecute between them, so no
  // further period ran.
  EXPECT_EQ(names, (Names{"onShutdown", "onFinalize", "deleted", "onDeactivated", "onShutdown",
                          "onFinalize", "deleted"}));

  RTC::Manager& again = start();
  EXPECT_EQ(again.getComponents().size(), 0u);
  RTC::RTObject_impl* comp = again.createComponent("Probe");
  ASSERT_NE(comp, nullptr) << again.lastError();
  // The second manager starts with no components and a fresh numbering, so nothing of the first
  // one is left to take the name Probe0.
  EXPECT_STREQ(comp->getInstanceName(), "Probe0");
}

// A component on a periodic context of its own: at shutdown the log says
// how many periods ran and how many were skipped after an overrun.
TEST_F(ManagerTest, ShutdownLogsThePeriodsAPeriodicContextRanAndSkipped) {
  const std::string log = dir.path() + "/rtm.log";
  RTC::Manager& m =
      start({"exec_cxt.periodic.type:PeriodicExecutionContext", "exec_cxt.periodic.rate:2000",
             "logger.file_name:" + log, "logger.log_level:INFO"});
  ASSERT_NE(m.createComponent("Probe?instance_name=Periodic"), nullptr) << m.lastError();
  ASSERT_TRUE(m.activate("Periodic"));
  // The pointer is used only while the manager runs, because shutdown() deletes the component.
  Probe* periodic = probe("Periodic");
  ASSERT_NE(periodic, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto executed = [periodic] {
    const Names names = periodic->names();  // under the probe's lock
    return std::count(names.begin(), names.end(), "onExecute");
  };
  // Three onExecute calls mean at least three periods, the lower limit checked in the log below.
  // The deadline keeps the test from hanging if the context never runs.
  while (executed() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  manager->shutdown();
  manager = nullptr;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const std::string head = "Periodic: ", tail = " periods run at 2000 Hz, ";
  const std::size_t at = all.find(head), end = all.find(tail);
  // Both texts must be found, and in this order, before positions are subtracted. Otherwise the
  // unsigned length would wrap around.
  ASSERT_TRUE(at != std::string::npos && end != std::string::npos && end > at) << all;
  // Takes the number between the two texts. In "Periodic: 12 periods run at 2000 Hz, " the head is
  // 10 characters long, so the text cut out is "12".
  EXPECT_GE(std::stoul(all.substr(at + head.size(), end - at - head.size())), 3u) << all;
  EXPECT_NE(all.find(" skipped after an overrun", end), std::string::npos) << all;
}

TEST_F(ManagerTest, BadCommandLinesAndFilesFailInit) {
  const std::string conf = dir.file("rtc.conf", "");
  // The fragment is the part of the command line that is to blame: a file that does not exist, an
  // override without ':', an option without its value, an option nobody knows.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-f", dir.path() + "/absent.conf"}, "absent.conf"},
      {{"-f", conf, "-o", "no-colon"}, "no-colon"},
      {{"-f"}, "-f"},
      {{"--verbose"}, "--verbose"},
  };
  for (const auto& [args, fragment] : cases) {
    // The fixture's pointer is not used here and stays null, so TearDown has nothing to shut down.
    EXPECT_EQ(rttest::initManager(args), nullptr);
    EXPECT_NE(RTC::Manager::initError().find(fragment), std::string::npos)
        << RTC::Manager::initError();
  }
}

}  // namespace
