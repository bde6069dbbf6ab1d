// The controller module as a manager runs it: loaded from its file, created
// on the simulation context, its ports wired to ports of the test, driven
// one tick at a time.
#include <dlfcn.h>
#include <gtest/gtest.h>
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

#include "AllocationCounter.h"
#include "ManagerArgs.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kJoints = 11;
typedef std::vector<double> Vec;

// What the controller publishes for a stick value: single precision, widened.
double f(double x) { return static_cast<double>(static_cast<float>(x)); }
double nf(double x) { return static_cast<double>(-static_cast<float>(x)); }

// A command vector: zeros but for the given elements.
Vec cmd(std::initializer_list<std::pair<int, double> > set = {}) {
  Vec u(kJoints, 0.0);
  for (const auto& [i, v] : set) u[i] = v;
  return u;
}
Vec gripper(double v) {
  Vec u(kJoints, 0.0);
  for (int i = 5; i < kJoints; ++i) u[i] = v;
  return u;
}
// A four-axis and a six-axis joystick; the six-axis one with its trigger
// axes 2 and 3 given and the sticks at fixed positions.
Vec four(double a0, double a1) { return {a0, a1, 0.0, 0.0}; }
Vec six(double a2, double a3) { return {0.1, 0.3, a2, a3, 0.6, 0.9}; }

const long kNoButton = -1;
const Vec kNoAnalog;

class PelorineTest : public testing::Test {
 protected:
  void TearDown() override {
    if (manager) manager->shutdown();
  }

  // Loads the module, creates the instance, wires every port of it to one
  // of the test's, and activates it unless told not to.
  void start(const std::vector<std::string>& overrides = {}, bool activate = true) {
    std::vector<std::string> settings = {
        std::string("manager.modules.load_path:") + PELORINE_MODULE_DIR,
        "manager.modules.preload:Pelorine.so", "manager.components.precreate:Pelorine",
        "exec_cxt.periodic.type:SimulationExecutionContext"};
    settings.insert(settings.end(), overrides.begin(), overrides.end());
    std::vector<std::string> args = {"-f", "/dev/null"};
    for (const std::string& o : testsupport::asOptions(settings)) args.push_back(o);
    manager = testsupport::initManager("pelorine_test", args);
    ASSERT_NE(manager, nullptr) << RTC::Manager::initError();
    ASSERT_TRUE(manager->activateManager()) << manager->lastError();
    comp = manager->getComponent("Pelorine0");
    ASSERT_NE(comp, nullptr);

    connect(controllerTypeOut, "ControllerType");
    connect(buttonOut, "Button");
    connect(analogOut, "Analog");
    connect(qOut, "q");
    RTC::PortBase* u = comp->findPort("u");
    ASSERT_TRUE(u != nullptr && u->direction() == RTC::PORT_OUT);
    std::string error;
    ASSERT_TRUE(static_cast<RTC::OutPortBase*>(u)->connect(uIn, coil::Properties(), error))
        << error;
    if (activate) {
      ASSERT_TRUE(manager->activate("Pelorine0")) << manager->lastError();
      tick();
      ASSERT_EQ(comp->getState(), RTC::ACTIVE_STATE);
      EXPECT_FALSE(uIn.isNew()) << "activation publishes nothing";
    }
  }

  template <class Port>
  void connect(Port& out, const char* name) {
    RTC::PortBase* in = comp->findPort(name);
    ASSERT_TRUE(in != nullptr && in->direction() == RTC::PORT_IN) << name;
    std::string error;
    ASSERT_TRUE(out.connect(*static_cast<RTC::InPortBase*>(in), coil::Properties(), error))
        << error;
  }

  void tick() { manager->simulationContext().tick(); }

  // Writes the step's samples (an empty axis vector or kNoButton sends
  // none), runs one cycle and returns the one command it published. The
  // ignored inputs get a sample every cycle, to show they change nothing.
  Vec cycle(const Vec& analog, long button) {
    if (!analog.empty()) {
      analogSent.data.length(static_cast<CORBA::ULong>(analog.size()));
      for (std::size_t i = 0; i < analog.size(); ++i)
        analogSent.data[static_cast<CORBA::ULong>(i)] = analog[i];
      EXPECT_TRUE(analogOut.write());
    }
    if (button != kNoButton) {
      buttonSent.data = static_cast<CORBA::ULong>(button);
      EXPECT_TRUE(buttonOut.write());
    }
    qSent.data.length(kJoints);
    for (int i = 0; i < kJoints; ++i) qSent.data[i] = 0.5 + i;
    qOut.write();
    controllerTypeSent.data = "6axis";
    controllerTypeOut.write();

    tick();
    Vec u;
    if (!uIn.isNew()) {
      ADD_FAILURE() << "no command published";
      return u;
    }
    uIn.read();
    EXPECT_FALSE(uIn.isNew()) << "one command per cycle";
    EXPECT_EQ(uGot.tm.sec, 0u);
    EXPECT_EQ(uGot.tm.nsec, 0u);
    for (CORBA::ULong i = 0; i < uGot.data.length(); ++i) u.push_back(uGot.data[i]);
    return u;
  }

  void deactivate() {
    ASSERT_EQ(comp->executionContext(0)->deactivateComponent(comp), RTC::RTC_OK);
    tick();
    ASSERT_EQ(comp->getState(), RTC::INACTIVE_STATE);
  }
  void activate() {
    ASSERT_TRUE(manager->activate("Pelorine0")) << manager->lastError();
    tick();
    ASSERT_EQ(comp->getState(), RTC::ACTIVE_STATE);
  }

  RTC::Manager* manager = nullptr;
  RTC::RTObject_impl* comp = nullptr;

  RTC::TimedString controllerTypeSent;
  RTC::OutPort<RTC::TimedString> controllerTypeOut{"ControllerType", controllerTypeSent};
  RTC::TimedULong buttonSent{};
  RTC::OutPort<RTC::TimedULong> buttonOut{"Button", buttonSent};
  RTC::TimedDoubleSeq analogSent;
  RTC::OutPort<RTC::TimedDoubleSeq> analogOut{"Analog", analogSent};
  RTC::TimedDoubleSeq qSent;
  RTC::OutPort<RTC::TimedDoubleSeq> qOut{"q", qSent};
  RTC::TimedDoubleSeq uGot;
  RTC::InPort<RTC::TimedDoubleSeq> uIn{"u", uGot};
};

struct Step {
  Vec analog;
  long button;
  Vec u;
};
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const double kJustBelowFloatOfPoint2 = std::nextafter(0.2f, 0.0f);

const Scenario kScenarios[] = {
    {"RoadOfOneEvent",
     {{four(0.0, 0.3), 8, cmd({{0, nf(0.3)}})},  // button 2 weighs 8: element 0 = -axis 1
      {four(0.0, 0.3), 0, cmd({{0, nf(0.3)}})},  // released: the selection stays
      {four(0.0, 0.0), 0, cmd()},                // stick at rest
      {four(0.0, -0.6), kNoButton, cmd({{0, f(0.6)}})},
      {kNoAnalog, kNoButton, cmd({{0, f(0.6)}})}}},  // no new sample: the last one again
    {"HeldButtonKeepsItsJointAnotherMovesIt",
     {{four(0.4, 0.0), 1, cmd({{1, nf(0.4)}})},
      {four(0.4, 0.0), 1, cmd({{1, nf(0.4)}})},
      {kNoAnalog, 1, cmd({{1, nf(0.4)}})},
      {kNoAnalog, 2, cmd({{2, f(0.4)}})},
      {kNoAnalog, 0, cmd({{2, f(0.4)}})}}},
    {"TwoButtonsSelectNothing",
     {{four(0.4, 0.5), 1, cmd({{1, nf(0.4)}})},
      {kNoAnalog, 3, cmd()},
      {kNoAnalog, 3, cmd()},
      {kNoAnalog, 0, cmd()},
      {kNoAnalog, 1, cmd({{1, nf(0.4)}})}}},
    {"ValuesBeyondTheDrivenSlotsDriveNothing",
     {{four(0.4, 0.5), 8, cmd({{0, nf(0.5)}})},
      {kNoAnalog, 64, cmd()},
      {kNoAnalog, 8, cmd({{0, nf(0.5)}})},
      {kNoAnalog, 4096, cmd()},
      {kNoAnalog, 8, cmd({{0, nf(0.5)}})},
      {kNoAnalog, 8192, cmd()},
      {kNoAnalog, 0, cmd()}}},
    {"SixAxisTriggersSelect",
     {{six(0.7, 0.0), 0, cmd({{3, f(0.9)}})},  // axis 2: element 3
      {six(0.0, 0.0), 0, cmd({{3, f(0.9)}})},  // back at exactly 0: no clear
      {six(0.0, 0.7), 0, gripper(nf(0.9))},    // axis 3: the gripper
      {six(0.7, 0.7), 0, cmd()},               // both: nothing
      {six(0.0, 0.0), 8, cmd({{0, f(0.6)}})}}},
    {"TriggerThresholdIsComparedInSinglePrecision",
     {{six(0.2, 0.0), 0, cmd({{3, f(0.9)}})},  // float(0.2) is above 0.2
      {six(kJustBelowFloatOfPoint2, 0.0), 0, cmd()},
      {six(0.1999999999, 0.0), 0, cmd({{3, f(0.9)}})},
      {six(0.0, 0.2), 0, gripper(nf(0.9))}}},
    {"MovingATriggerAxisClears",
     {{six(0.0, 0.0), 1, cmd({{1, f(0.9)}})},
      {six(0.1, 0.0), kNoButton, cmd()},       // changed, not beyond: cleared
      {six(0.1, 0.0), 1, cmd({{1, f(0.9)}})},  // unchanged: no clear
      {six(std::numeric_limits<double>::quiet_NaN(), 0.0), kNoButton, cmd()}}},
    {"AButtonWithoutAxesStillSelects",
     {{kNoAnalog, 1, cmd()},  // axes still zero
      {four(0.3, 0.0), kNoButton, cmd({{1, nf(0.3)}})}}},
    {"AnAxisContributionNeedsAButtonSample",
     {{six(0.7, 0.0), kNoButton, cmd()},
      {kNoAnalog, 0, cmd()},  // the contribution was not kept
      {six(0.0, 0.7), 0, gripper(nf(0.9))}}},
    {"HeldButtonPlusTriggerClearsEveryCycle",
     {{six(0.0, 0.0), 16, cmd({{3, f(0.9)}})},
      {six(0.0, 0.7), 16, cmd()},  // 32 + 16: no single button
      {six(0.0, 0.7), 16, cmd()},
      {six(0.7, 0.0), 16, gripper(nf(0.9))}}},  // 16 + 16 makes the gripper's 32
    {"GeneralMapping",
     {{{0.1, 0.3, 0.7, 0.9}, 1, cmd({{1, nf(0.1)}})},
      {kNoAnalog, 2, cmd({{2, f(0.1)}})},
      {kNoAnalog, 4, cmd({{4, nf(0.3)}})},
      {kNoAnalog, 8, cmd({{0, nf(0.3)}})},
      {kNoAnalog, 16, cmd({{3, f(0.1)}})},
      {kNoAnalog, 32, gripper(f(0.1))},
      {{0.5, 0.3}, kNoButton, gripper(0.5)},                                  // two axes
      {{0.25, 0.3, 0.7, 0.9, 0.1, 0.2, 0.3}, kNoButton, gripper(0.25)},       // seven
      {{0.75, 0.3, 0.7, 0.9, 0.1, 0.2, 0.3, 0.4}, kNoButton, gripper(0.75)},  // eight
      {{-0.5, 0.3, 0.7, 0.9, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9},
       kNoButton,
       gripper(-0.5)}}},  // thirteen: the first eleven are used
    {"SixAxisMapping",
     {{six(0.0, 0.0), 8, cmd({{0, f(0.6)}})},
      {kNoAnalog, 1, cmd({{1, f(0.9)}})},
      {kNoAnalog, 2, cmd({{2, f(0.9)}})},
      {kNoAnalog, 16, cmd({{3, f(0.9)}})},
      {kNoAnalog, 4, cmd({{4, f(0.6)}})},
      {kNoAnalog, 32, gripper(nf(0.9))},
      {{0.1, 0.3, 0.0, 0.0, 0.6, 0.5}, kNoButton, gripper(-0.5)}}},
    {"ShortSampleKeepsTheRestOfTheAxes",
     {{four(0.2, 0.4), 8, cmd({{0, nf(0.4)}})},
      {{0.5}, kNoButton, cmd({{0, nf(0.4)}})},  // axis 1 keeps its last value
      {{0.5}, 1, cmd({{1, nf(0.5)}})}}},
};

class PelorineScenario : public PelorineTest, public testing::WithParamInterface<Scenario> {};

TEST_P(PelorineScenario, PublishesTheExpectedCommands) {
  start();
  int n = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    const Vec u = cycle(step.analog, step.button);
    ASSERT_EQ(u.size(), static_cast<std::size_t>(kJoints));
    for (int i = 0; i < kJoints; ++i) EXPECT_EQ(u[i], step.u[i]) << "element " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Selection, PelorineScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

TEST(PelorinePrecision, CommandsCarrySinglePrecisionValues) {
  // What the tables rely on: these stick values differ once narrowed.
  for (double x : {0.1, 0.3, 0.6, 0.9}) EXPECT_NE(f(x), x);
  EXPECT_GT(f(0.2), 0.2);
  EXPECT_EQ(f(0.1999999999), f(0.2));
  EXPECT_LE(kJustBelowFloatOfPoint2, 0.2);
}

TEST_F(PelorineTest, RegistersItsPortsInOrder) {
  start({}, false);
  std::vector<std::pair<std::string, RTC::PortDirection> > ports;
  for (RTC::PortBase* p : comp->ports()) ports.emplace_back(p->getName(), p->direction());
  const std::vector<std::pair<std::string, RTC::PortDirection> > expected = {
      {"ControllerType", RTC::PORT_IN},
      {"Button", RTC::PORT_IN},
      {"Analog", RTC::PORT_IN},
      {"q", RTC::PORT_IN},
      {"u", RTC::PORT_OUT}};
  EXPECT_EQ(ports, expected);
  EXPECT_STREQ(comp->findPort("ControllerType")->dataType(), "IDL:RTC/TimedString:1.0");
  EXPECT_STREQ(comp->findPort("Button")->dataType(), "IDL:RTC/TimedULong:1.0");
  for (const char* seq : {"Analog", "q", "u"})
    EXPECT_STREQ(comp->findPort(seq)->dataType(), "IDL:RTC/TimedDoubleSeq:1.0");

  // Created and initialised but never activated: it publishes nothing.
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_FALSE(uIn.isNew());
}

TEST_F(PelorineTest, ReactivationKeepsTheSelectionAndZeroesTheCommands) {
  start();
  EXPECT_EQ(cycle(four(0.0, 0.3), 8), cmd({{0, nf(0.3)}}));
  deactivate();
  tick();
  EXPECT_FALSE(uIn.isNew()) << "no stop command, nothing while inactive";
  activate();
  EXPECT_FALSE(uIn.isNew());
  EXPECT_EQ(cycle(kNoAnalog, kNoButton), cmd()) << "axes are zero after activation";
  EXPECT_EQ(cycle(kNoAnalog, 0), cmd());
  EXPECT_EQ(cycle(four(0.0, -0.6), kNoButton), cmd({{0, f(0.6)}})) << "joint 0 still selected";
}

TEST_F(PelorineTest, TracesNothingWithDebugModeZero) {
  testing::internal::CaptureStdout();
  start({"logger.log_level:PARANOID"});  // the runtime's own messages go elsewhere too
  cycle(six(0.7, 0.0), 0);
  cycle(four(0.3, 0.0), 1);
  deactivate();
  activate();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
}

TEST_F(PelorineTest, TracesEachCallbackWithDebugModeOn) {
  testing::internal::CaptureStdout();
  start({"Category.Pelorine.conf.default.debugMode:1"});
  cycle(kNoAnalog, kNoButton);
  cycle(six(0.7, 0.0), 0);
  cycle(four(0.3, 0.0), 1);
  cycle(four(0.3, 0.0), kNoButton);
  deactivate();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Running Pelorine::onActivated(0).\n"
            "Running Pelorine::onExecute(0).\n"
            "Running Pelorine::onExecute(0).\n"
            "Running Pelorine::setAnalogToButton().\n"
            "Running Pelorine::setButton().\n"
            "Running Pelorine::onExecute(0).\n"
            "Running Pelorine::setButton().\n"
            "Running Pelorine::onExecute(0).\n"
            "Running Pelorine::onDeactivated(0).\n");

  // A text that is no unsigned number falls back to "0": the trace stops
  // from the next cycle on.
  testing::internal::CaptureStdout();
  activate();
  ASSERT_TRUE(comp->configuration().setParameter("debugMode", "loud"));
  cycle(kNoAnalog, kNoButton);
  cycle(kNoAnalog, kNoButton);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Running Pelorine::onActivated(0).\nRunning Pelorine::onExecute(0).\n");
}

TEST_F(PelorineTest, ModuleExportsOnlyItsEntryAndRegistersItsProfile) {
  const std::string path = std::string(PELORINE_MODULE_DIR) + "/Pelorine.so";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "PelorineInit"), nullptr);
  for (const char* hidden :
       {"_ZN8Pelorine9setButtonEv", "_ZN8Pelorine17setAnalogToButtonEv", "_ZN8Pelorine9onExecuteEi",
        "_ZN8PelorineC1EPN3RTC7ManagerE", "_ZTV8Pelorine", "_ZN12_GLOBAL__N_113pelorine_specE"})
    EXPECT_EQ(dlsym(module, hidden), nullptr) << hidden;
  dlclose(module);

  start({}, false);
  const coil::Properties& profile = comp->getProperties();
  const std::pair<const char*, const char*> expected[] = {{"implementation_id", "Pelorine"},
                                                          {"type_name", "Pelorine"},
                                                          {"description", "Pelorine"},
                                                          {"version", "1.0.0"},
                                                          {"vendor", "Ormund"},
                                                          {"category", "Category"},
                                                          {"activity_type", "PERIODIC"},
                                                          {"kind", "DataFlowComponent"},
                                                          {"max_instance", "1"},
                                                          {"language", "C++"},
                                                          {"lang_type", "compile"},
                                                          {"conf.default.debugMode", "0"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(profile.getProperty(key), value) << key;
  EXPECT_EQ(profile.findNode("conf.default.device"), nullptr);
  EXPECT_EQ(manager->factoryNames(), std::vector<std::string>{"Pelorine"});
}

// A cycle as the chain runs it (new stick, button and angle samples, one
// tick, the command taken) allocates nothing once the ports' buffers have
// their storage, with either axis count and the selection changing.
TEST_F(PelorineTest, ACycleAllocatesNothing) {
  start();
  for (CORBA::ULong axes : {4u, 6u}) {
    analogSent.data.length(axes);
    qSent.data.length(kJoints);
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) {
      if (i == 32) counter.restart();  // after the first samples sized the buffers
      for (CORBA::ULong a = 0; a < axes; ++a) analogSent.data[a] = ((i + a) % 21 - 10) / 10.0;
      buttonSent.data = 1u << (i / 50 % 6);
      for (int j = 0; j < kJoints; ++j) qSent.data[j] = 0.001 * i + j;
      analogOut.write();
      buttonOut.write();
      qOut.write();
      tick();
      while (uIn.isNew()) uIn.read();
    }
    EXPECT_EQ(counter.allocations(), 0u) << axes << " axes";
    EXPECT_EQ(counter.frees(), 0u) << axes << " axes";
  }
}

}  // namespace
