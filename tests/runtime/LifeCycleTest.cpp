// The life-cycle state machine as an execution context drives it, and when
// the active configuration set reaches the bound variables. A simulation
// context makes every period an explicit tick().
#include <rtm/ExecutionContext.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "RuntimeTestSupport.h"

namespace {

using rttest::Probe;
typedef std::vector<std::string> Names;

// Each test gets its own component and context, driven from the test's own thread: start() brings
// them up, a request is made on the context, and tick() carries it out and returns the callbacks
// that ran.
class LifeCycle : public testing::Test {
 protected:
  // `conf` seeds the configuration sets the way a profile would.
  void start(const coil::Properties& conf = coil::Properties()) {
    // The properties must be in place before on_initialize(), because the active set is applied to
    // the bound variables right after onInitialize.
    probe.setProperties(conf);
    ASSERT_EQ(probe.on_initialize(), RTC::RTC_OK);
    ASSERT_EQ(ec.addComponent(&probe), RTC::RTC_OK);
    ASSERT_EQ(ec.start(), RTC::RTC_OK);
    // Drops onInitialize and onStartup from the log, so that a test sees only what it causes
    // itself.
    probe.clear();
  }
  // This also runs after a fatal assertion, so the context is stopped before the fixture's members
  // are destroyed.
  void TearDown() override { ec.stop(); }

  // Also checks that the context's count of state changes moves exactly
  // when the period changed the state: watchers rely on it to skip looks.
  Names tick() {
    // Cleared first, so the names returned, and the calls a test reads from the probe afterwards,
    // belong to this one period.
    probe.clear();
    const RTC::LifeCycleState before = state();
    const unsigned long long changes = ec.stateChanges();
    ec.tick();
    // Comparing the two booleans checks both directions: a count that moves without a change of
    // state fails, and so does a change the count misses.
    EXPECT_EQ(ec.stateChanges() != changes, state() != before)
        << "state " << before << " -> " << state();
    return probe.names();
  }
  RTC::LifeCycleState state() const { return ec.getComponentState(&probe); }
  void activate() {
    ASSERT_EQ(ec.activateComponent(&probe), RTC::RTC_OK);
    // The activating period runs onActivated alone. The first onExecute comes with the tick after
    // it.
    ASSERT_EQ(tick(), Names{"onActivated"});
  }
  void setLevel(const char* text) {
    // This changes the text held in the configuration set and leaves the bound variable alone. The
    // variable follows at one of the points where the context applies the set.
    ASSERT_TRUE(probe.configuration().setParameter("level", text));
  }

  // The context holds the probe by address. Members are destroyed in reverse order, so with the
  // probe declared first the context goes before the component it refers to.
  Probe probe{nullptr};
  RTC::SimulationExecutionContext ec;
};

TEST_F(LifeCycle, RequestsTakeEffectAtTheNextPeriod) {
  start();
  EXPECT_EQ(state(), RTC::INACTIVE_STATE);
  EXPECT_EQ(tick(), Names{}) << "an inactive component runs nothing";

  // RTC_OK means only that the request was taken. State and log stay as they were until the next
  // tick, and deactivation below works the same way.
  ASSERT_EQ(ec.activateComponent(&probe), RTC::RTC_OK);
  EXPECT_EQ(state(), RTC::INACTIVE_STATE);
  EXPECT_TRUE(probe.names().empty());
  EXPECT_EQ(tick(), Names{"onActivated"});
  EXPECT_EQ(state(), RTC::ACTIVE_STATE);
  EXPECT_EQ(ec.activateComponent(&probe), RTC::PRECONDITION_NOT_MET);
  // The extra parentheses are needed because the macro would take the comma inside the braces as
  // the start of another argument.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tick(), (Names{"onExecute", "onStateUpdate"}));

  ASSERT_EQ(ec.deactivateComponent(&probe), RTC::RTC_OK);
  EXPECT_EQ(state(), RTC::ACTIVE_STATE);
  EXPECT_EQ(tick(), Names{"onDeactivated"});
  EXPECT_EQ(state(), RTC::INACTIVE_STATE);
  EXPECT_EQ(tick(), Names{});
  EXPECT_EQ(ec.resetComponent(&probe), RTC::PRECONDITION_NOT_MET) << "reset is for ERROR only";

  probe.clear();
  // Unlike the state requests, stop() and start() call back at once, without waiting for a period.
  ec.stop();
  EXPECT_EQ(probe.names(), Names{"onShutdown"});
  EXPECT_EQ(tick(), Names{}) << "a stopped context runs no period";
  probe.clear();
  ec.start();
  EXPECT_EQ(probe.names(), Names{"onStartup"});
}

struct Failure {
  const char* callback;
  bool throws;
};

void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.callback << (f.throws ? " throws" : " fails");
}

class LifeCycleFailure : public LifeCycle, public testing::WithParamInterface<Failure> {};

// A callback that returns an error and one that throws must take the same path: ABORTING for one
// period, then ERROR, where only a reset is accepted.
TEST_P(LifeCycleFailure, LeadsThroughAbortingToErrorUntilReset) {
  const Failure f = GetParam();
  start();
  (f.throws ? probe.throwing : probe.failing).insert(f.callback);
  ASSERT_EQ(ec.activateComponent(&probe), RTC::RTC_OK);

  // Run until the failing callback has run (activation, or the first cycle).
  Names failed = tick();
  // A failing onActivated shows in the first tick. For onExecute or onStateUpdate that tick runs
  // only a successful onActivated, so one more period is needed to reach the failure.
  if (failed.back() != f.callback) failed = tick();
  ASSERT_NE(std::find(failed.begin(), failed.end(), f.callback), failed.end());

  // The failing period does not clean up after itself. The next one runs onDeactivated and
  // onAborting together and ends in ERROR.
  EXPECT_EQ(tick(), (Names{"onDeactivated", "onAborting"}));
  EXPECT_EQ(state(), RTC::ERROR_STATE);
  EXPECT_EQ(tick(), Names{"onError"});
  EXPECT_EQ(tick(), Names{"onError"});
  EXPECT_EQ(ec.activateComponent(&probe), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ec.deactivateComponent(&probe), RTC::PRECONDITION_NOT_MET);

  probe.failing.insert("onReset");  // a failing reset stays in ERROR
  // The request is accepted even though the callback will fail. The failure shows only in the
  // state after the tick.
  ASSERT_EQ(ec.resetComponent(&probe), RTC::RTC_OK);
  EXPECT_EQ(tick(), Names{"onReset"});
  EXPECT_EQ(state(), RTC::ERROR_STATE);
  EXPECT_EQ(tick(), Names{"onError"});

  // Both sets are cleared, whichever one the parameter used. Otherwise activate() below would run
  // into the same failure again.
  probe.failing.clear();
  probe.throwing.clear();
  ASSERT_EQ(ec.resetComponent(&probe), RTC::RTC_OK);
  EXPECT_EQ(tick(), Names{"onReset"});
  EXPECT_EQ(state(), RTC::INACTIVE_STATE);
  EXPECT_EQ(tick(), Names{});
  activate();
  EXPECT_EQ(tick(), (Names{"onExecute", "onStateUpdate"}));
}

INSTANTIATE_TEST_SUITE_P(Callbacks, LifeCycleFailure,
                         testing::Values(Failure{"onActivated", false},
                                         Failure{"onActivated", true}, Failure{"onExecute", false},
                                         Failure{"onExecute", true},
                                         Failure{"onStateUpdate", false}),
                         [](const testing::TestParamInfo<Failure>& info) {
                           // The names, such as onExecuteThrows, must be unique within the suite
                           // and hold only letters, digits and underscores, as GoogleTest
                           // requires.
                           return std::string(info.param.callback) +
                                  (info.param.throws ? "Throws" : "Fails");
                         });

// The keys read conf.SET.PARAMETER. The level 7 differs from both the bound default 1 and the 70
// of the set "fast", so each value tells where it came from.
coil::Properties levelSeven() {
  coil::Properties conf;
  conf.setProperty("conf.default.level", "7");
  conf.setProperty("conf.fast.level", "70");
  conf.setProperty("conf.__widget__.level", "slider");
  return conf;
}

// Returns the level recorded during the first call of that name, not the variable's present value.
// ASSERT macros cannot be used in a function that returns a value, hence the added failure and the
// -1.
int levelSeenBy(const Probe& probe, const std::string& callback) {
  for (const rttest::Call& c : probe.calls())
    if (c.name == callback) return c.level;
  ADD_FAILURE() << callback << " did not run";
  return -1;
}

TEST_F(LifeCycle, BindingConvertsTheDefaultAtOnceAndTheSetAfterInitialize) {
  start(levelSeven());
  EXPECT_EQ(probe.levelAtBind, 1) << "bindParameter converts its default text at once";
  EXPECT_EQ(probe.level, 7) << "the active set is applied right after onInitialize";
  EXPECT_EQ(probe.label, "none") << "a parameter the set lacks keeps its default";
  std::vector<std::string> sets = probe.configuration().setNames();
  EXPECT_EQ(sets, (std::vector<std::string>{"default", "fast"})) << "__widget__ is no set";

  int direct = 0;
  RTC::ConfigAdmin admin;
  // No component or context takes part here: binding alone converts the default text.
  EXPECT_TRUE(admin.bindParameter("n", direct, "42", coil::stringTo<int>));
  EXPECT_EQ(direct, 42);
}

TEST_F(LifeCycle, ActiveSetReachesVariablesOnlyAtItsPoints) {
  start(levelSeven());

  setLevel("8");
  EXPECT_EQ(tick(), Names{});
  EXPECT_EQ(probe.level, 7) << "never applied while inactive";
  ASSERT_EQ(ec.activateComponent(&probe), RTC::RTC_OK);
  // The tick above cleared the log and ran nothing, so the onActivated found next is the one from
  // this period.
  ec.tick();
  EXPECT_EQ(levelSeenBy(probe, "onActivated"), 8) << "applied right before onActivated";

  // The 9 is set before the period, yet both callbacks of that period still see 8. The variable
  // changes only once onStateUpdate has returned, so one cycle never works with two values.
  setLevel("9");
  tick();
  EXPECT_EQ(levelSeenBy(probe, "onExecute"), 8);
  EXPECT_EQ(levelSeenBy(probe, "onStateUpdate"), 8);
  EXPECT_EQ(probe.level, 9) << "applied after onStateUpdate";

  ASSERT_TRUE(probe.configuration().activateSet("fast"));
  tick();
  EXPECT_EQ(probe.level, 70) << "switching sets applies the new one";
  ASSERT_TRUE(probe.configuration().activateSet("default"));
  tick();
  EXPECT_EQ(probe.level, 9);

  ASSERT_EQ(ec.deactivateComponent(&probe), RTC::RTC_OK);
  tick();
  setLevel("10");
  tick();
  tick();
  EXPECT_EQ(probe.level, 9) << "never applied while inactive";

  // A failing activation is the way into ERROR. Its first tick applies the waiting 10 before
  // onActivated, and the second ends in ERROR, so onError below sees 10 while 11 is still waiting.
  probe.failing.insert("onActivated");
  ASSERT_EQ(ec.activateComponent(&probe), RTC::RTC_OK);
  tick();
  tick();
  ASSERT_EQ(state(), RTC::ERROR_STATE);
  setLevel("11");
  EXPECT_EQ(tick(), Names{"onError"});
  EXPECT_EQ(levelSeenBy(probe, "onError"), 10);
  EXPECT_EQ(probe.level, 11) << "applied after onError";
}

TEST_F(LifeCycle, TextThatDoesNotConvertReappliesTheDefault) {
  start(levelSeven());
  activate();
  for (const char* bad : {"many", "", "nan"}) {
    // A good value goes in before each bad one. The variable is then 5, so a result of 1 can only
    // come from the default being converted again.
    setLevel("5");
    tick();
    ASSERT_EQ(probe.level, 5);
    setLevel(bad);
    tick();
    EXPECT_EQ(probe.level, 1) << "'" << bad << "' gives the default text \"1\", not the old value";
  }
}

// Polls `done` until it holds or a generous deadline passes.
template <class Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tried before the clock is read, so something that became true during the last
  // sleep still counts, even past the deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(PeriodicContext, RunsTheLifeCycleOnItsOwnThread) {
  // Timer slack belongs to a thread, so this is the test thread's own value. It is read again at
  // the end to show that starting a context did not change it.
  const long slackBefore = prctl(PR_GET_TIMERSLACK);
  Probe probe(nullptr);
  ASSERT_EQ(probe.on_initialize(), RTC::RTC_OK);
  RTC::PeriodicExecutionContext ec(500.0);
  ASSERT_EQ(ec.addComponent(&probe), RTC::RTC_OK);
  ASSERT_EQ(ec.start(), RTC::RTC_OK);
  ASSERT_EQ(ec.activateComponent(&probe), RTC::RTC_OK);
  auto count = [&](const char* name) {
    // The probe is called from the context's thread meanwhile, so the count works on a copy of the
    // names.
    const Names names = probe.names();
    return std::count(names.begin(), names.end(), name);
  };
  ASSERT_TRUE(eventually([&] { return count("onExecute") >= 3; }));
  ASSERT_TRUE(ec.deactivateAndWait(&probe, 30.0));
  EXPECT_EQ(ec.getComponentState(&probe), RTC::INACTIVE_STATE);
  // Taken once deactivation is complete. The comparison after stop() would reveal a cycle that ran
  // in between.
  const std::size_t executed = count("onExecute");
  ASSERT_EQ(ec.stop(), RTC::RTC_OK);
  EXPECT_EQ(static_cast<std::size_t>(count("onExecute")), executed) << "nothing after deactivation";

  const std::vector<rttest::Call> calls = probe.calls();
  // A default id stands for no thread. onActivated comes before the other two callbacks, so the
  // real id is set before anything is compared with it.
  std::thread::id contextThread;
  for (const rttest::Call& c : calls) {
    if (c.name == "onActivated") contextThread = c.thread;
    if (c.name == "onActivated" || c.name == "onExecute" || c.name == "onDeactivated") {
      EXPECT_EQ(c.thread, contextThread) << c.name << " ran off the context's thread";
    }
  }
  EXPECT_NE(contextThread, std::this_thread::get_id());
  for (const rttest::Call& c : calls) {
    // The least slack on the context's thread keeps its wake-ups on time;
    // the thread that started it keeps its own.
    if (c.thread == contextThread) {
      EXPECT_EQ(c.timerSlack, 1) << c.name;
    }
  }
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK), slackBefore);
  // on_initialize(), start() and stop() each leave their callback in the log, so initialization
  // stands first, startup second and shutdown last, whatever number of periods ran between.
  EXPECT_EQ(probe.names().front(), "onInitialize");
  EXPECT_EQ(probe.names()[1], "onStartup");
  EXPECT_EQ(probe.names().back(), "onShutdown");
}

}  // namespace
