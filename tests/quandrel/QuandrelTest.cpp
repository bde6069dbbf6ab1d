// The joystick source as the manager runs it: Quandrel.so loaded by the
// manager, the component on the simulation context so that every period is
// an explicit tick, its device a FIFO into which the test writes joystick
// events, its outputs connected to ports of the test.
#include <fcntl.h>
#include <linux/joystick.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/InPort.h>
#include <rtm/Manager.h>

#include <rtm/OutPortBase.h>
#include "AllocationCounter.h"
#include "JoystickEvents.h"
#include "ManagerArgs.h"
#include "ScratchDir.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Raw joystick values and what the reader makes of them (raw / 32767), as
// the trace prints them.
constexpr int16_t kRaw019 = 6226;      // 0.190008
constexpr int16_t kRawBelow02 = 6553;  // 0.199988
constexpr int16_t kRawAbove02 = 6554;  // 0.200018
constexpr int16_t kRaw025 = 8192;      // 0.250008
constexpr int16_t kRaw01 = 3277;       // 0.100009
constexpr int16_t kRaw05 = 16384;      // 0.500015
constexpr int16_t kRawFull = 32767;    // 1

using testsupport::makeEvent;

// A joystick device made of a FIFO. The test's end is open for reading and
// writing, so the FIFO keeps what is written until a reader takes it and a
// reader never sees its end.
class JoystickFifo {
 public:
  explicit JoystickFifo(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) ADD_FAILURE() << "cannot open " << path;
  }
  JoystickFifo(const JoystickFifo&) = delete;
  JoystickFifo& operator=(const JoystickFifo&) = delete;
  ~JoystickFifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& path() const { return path_; }
  // The writer goes away, as a virtual joystick that is killed.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The initial state a driver sends when the device is opened; it also
  // tells the reader how many axes and buttons there are.
  void announce(const std::vector<int16_t>& axes, int buttons) {
    std::vector<js_event> events;
    for (std::size_t i = 0; i < axes.size(); ++i)
      events.push_back(makeEvent(JS_EVENT_INIT | JS_EVENT_AXIS, static_cast<int>(i), axes[i]));
    for (int i = 0; i < buttons; ++i)
      events.push_back(makeEvent(JS_EVENT_INIT | JS_EVENT_BUTTON, i, 0));
    send(events);
  }
  void axis(int number, int16_t raw) { send({makeEvent(JS_EVENT_AXIS, number, raw)}); }
  void buttons(const std::vector<int>& numbers, bool pressed) {
    std::vector<js_event> events;
    events.reserve(numbers.size());
    for (int n : numbers) events.push_back(makeEvent(JS_EVENT_BUTTON, n, pressed ? 1 : 0));
    send(events);
  }

 private:
  void send(const std::vector<js_event>& events) {
    const ssize_t size = static_cast<ssize_t>(events.size() * sizeof(js_event));
    ASSERT_EQ(::write(fd_, events.data(), static_cast<std::size_t>(size)), size);
  }

  std::string path_;
  int fd_ = -1;
};

// What one period printed.
struct Output {
  std::string out;
  std::string err;
};

// Standard output and error captured for as long as it lives, or until
// finish(); a failing assertion in between cannot leave them captured.
class Capture {
 public:
  Capture() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~Capture() { finish(); }
  const Output& finish() {
    if (!done_) {
      output_.out = testing::internal::GetCapturedStdout();
      output_.err = testing::internal::GetCapturedStderr();
      done_ = true;
    }
    return output_;
  }

 private:
  bool done_ = false;
  Output output_;
};

// Takes every sample waiting on the port; true if there was one, the newest
// then in the port's variable.
template <class T>
bool takeNewest(RTC::InPort<T>& port) {
  bool any = false;
  while (port.isNew()) any = port.read() || any;
  return any;
}

class QuandrelTest : public testing::Test {
 protected:
  void TearDown() override {
    if (manager_ != nullptr) manager_->shutdown();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // The manager with Quandrel.so loaded and every component on the
  // simulation context; `options` are further "key:value" settings.
  void startManager(const std::vector<std::string>& options = {}) {
    std::vector<std::string> settings = {
        std::string("manager.modules.load_path:") + QUANDREL_MODULE_DIR,
        "manager.modules.preload:Quandrel.so", "exec_cxt.periodic.type:SimulationExecutionContext",
        "logger.enable:NO"};
    settings.insert(settings.end(), options.begin(), options.end());
    manager_ = testsupport::initManager("quandrel_test", testsupport::asOptions(settings));
    ASSERT_NE(manager_, nullptr) << RTC::Manager::initError();
    ASSERT_TRUE(manager_->activateManager()) << manager_->lastError();
  }

  // Creates the component ("Quandrel?k=v&...") and connects its three
  // outputs to the test's ports.
  void create(const std::string& args = "Quandrel") {
    comp_ = manager_->createComponent(args.c_str());
    ASSERT_NE(comp_, nullptr) << manager_->lastError();
    connect("Analog", analogIn_);
    connect("Button", buttonIn_);
    connect("ControllerType", controllerTypeIn_);
  }

  Output tick() {
    Capture capture;
    manager_->simulationContext().tick();
    return capture.finish();
  }

  // Requests the activation and runs the period that performs it.
  Output activate() {
    EXPECT_EQ(context().activateComponent(comp_), RTC::RTC_OK);
    return tick();
  }

  RTC::LifeCycleState state() const { return comp_->getState(); }
  RTC::ExecutionContextBase& context() { return *comp_->executionContext(0); }
  void setParameter(const char* name, const std::string& value) {
    ASSERT_TRUE(comp_->configuration().setParameter(name, value));
  }

  // The newest Analog sample as a vector; fails the test if none came.
  std::vector<double> publishedAxes() {
    EXPECT_TRUE(takeNewest(analogIn_)) << "no Analog sample";
    std::vector<double> axes;
    for (CORBA::ULong i = 0; i < analog_.data.length(); ++i) axes.push_back(analog_.data[i]);
    return axes;
  }
  CORBA::ULong publishedButtons() {
    EXPECT_TRUE(takeNewest(buttonIn_)) << "no Button sample";
    return button_.data;
  }

  RTC::Manager* manager_ = nullptr;
  RTC::RTObject_impl* comp_ = nullptr;
  RTC::TimedDoubleSeq analog_;
  RTC::InPort<RTC::TimedDoubleSeq> analogIn_{"Analog", analog_};
  RTC::TimedULong button_;
  RTC::InPort<RTC::TimedULong> buttonIn_{"Button", button_};
  RTC::TimedString controllerType_;
  RTC::InPort<RTC::TimedString> controllerTypeIn_{"ControllerType", controllerType_};

 private:
  void connect(const char* name, RTC::InPortBase& in) {
    RTC::PortBase* port = comp_->findPort(name);
    ASSERT_NE(port, nullptr) << name;
    ASSERT_EQ(port->direction(), RTC::PORT_OUT) << name;
    std::string error;
    ASSERT_TRUE(static_cast<RTC::OutPortBase*>(port)->connect(in, coil::Properties(), error))
        << name << ": " << error;
  }

  testsupport::ScratchDir scratch_{"quandrel-test"};
  std::string dir_ = scratch_.path();
};

// ---------------------------------------------------------------- the mask

struct MaskCase {
  const char* name;
  std::vector<int> pressed;
  CORBA::ULong mask;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class ButtonMask : public QuandrelTest, public testing::WithParamInterface<MaskCase> {};

TEST_P(ButtonMask, ShowsThePressedButtonsUntilReleased) {
  const MaskCase& c = GetParam();
  JoystickFifo js(path("js"));
  js.announce({0, 0}, 64);
  // The device named by the manager's settings for the component type.
  startManager({"Category.Quandrel.conf.default.device:" + js.path()});
  create();
  activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);

  js.buttons(c.pressed, true);
  tick();
  EXPECT_EQ(publishedButtons(), c.mask);

  js.buttons(c.pressed, false);
  tick();
  EXPECT_EQ(publishedButtons(), 0u) << "a released button leaves the mask at the next cycle";
}

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonMask,
    testing::Values(MaskCase{"Button2Alone", {2}, 8}, MaskCase{"Button3Alone", {3}, 4},
                    MaskCase{"Buttons2And3", {2, 3}, 12},
                    MaskCase{"Buttons0To12", range(0, 12), 0x1FFF},
                    MaskCase{"Button31IsTheTopBit", {31}, 0x80000000u},
                    MaskCase{"Buttons32AndAboveAreIgnored", {32, 33, 47, 63}, 0},
                    MaskCase{"LowButtonsBesideHighOnes", {0, 1, 40}, 3}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- publishing

TEST_F(QuandrelTest, PublishesRawAxesEveryCycle) {
  JoystickFifo js(path("js"));
  // Values inside the activation dead band are published as they are.
  js.announce({kRaw01, -kRaw019, kRaw05, -kRawFull, 0, kRawBelow02}, 2);
  startManager();
  create("Quandrel?conf.default.device=" + js.path());
  activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);

  tick();
  std::vector<double> axes = publishedAxes();
  ASSERT_EQ(axes.size(), 6u) << "one element per axis of the device";
  const double expected[] = {0.1, -0.19, 0.5, -1.0, 0.0, 0.2};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(axes[i], expected[i], 1e-4) << "axis " << i;

  js.axis(0, -kRaw01);
  tick();
  axes = publishedAxes();
  ASSERT_EQ(axes.size(), 6u);
  EXPECT_NEAR(axes[0], -0.1, 1e-4);
  EXPECT_NEAR(axes[1], -0.19, 1e-4);

  tick();
  EXPECT_EQ(publishedAxes(), axes) << "a cycle without events publishes the same state again";
  EXPECT_EQ(publishedButtons(), 0u);
  EXPECT_FALSE(controllerTypeIn_.isNew()) << "ControllerType never carries a sample";
}

TEST_F(QuandrelTest, CycleTraceShowsEveryAxisAndButtonWeight) {
  JoystickFifo js(path("js"));
  js.announce({kRaw05, -kRawFull}, 4);
  startManager();
  create("Quandrel?conf.default.device=" + js.path() + "&conf.default.debugMode=1");
  activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);

  js.buttons({0, 2}, true);
  const Output cycle = tick();
  EXPECT_EQ(cycle.out,
            "Running Quandrel::onExecute(0).\n"
            "Axes number: 2\n"
            "m_analog.data[0]: 0.500015\tm_analog.data[1]: -1\t\n"
            "Buttons number: 4\n"
            "pow: 1\tm_button.data: 1\tpow: 2\tm_button.data: 1\t"
            "pow: 8\tm_button.data: 9\tpow: 4\tm_button.data: 9\t\n");
  EXPECT_EQ(cycle.err, "");
  EXPECT_EQ(publishedButtons(), 9u);
  EXPECT_EQ(publishedAxes().at(1), -1.0);
}

TEST_F(QuandrelTest, DebugModeTakesEffectAfterTheCycleItWasSetIn) {
  JoystickFifo js(path("js"));
  js.announce({0}, 1);
  startManager();
  create("Quandrel?conf.default.device=" + js.path());
  activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);

  // The framework applies a changed parameter after the cycle's
  // onStateUpdate, so the cycle that follows the change still runs with the
  // old value.
  struct Step {
    const char* set;
    bool traced;
  };
  const Step steps[] = {{nullptr, false}, {"1", false}, {nullptr, true}, {"0", true},
                        {nullptr, false}, {"2", false}, {nullptr, true}};
  int n = 0;
  for (const Step& step : steps) {
    if (step.set) setParameter("debugMode", step.set);
    const Output cycle = tick();
    const bool traced = cycle.out.rfind("Running Quandrel::onExecute(0).\n", 0) == 0;
    EXPECT_EQ(traced, step.traced) << "step " << n << " printed:\n" << cycle.out;
    if (!step.traced) {
      EXPECT_EQ(cycle.out, "") << "step " << n;
    }
    ++n;
  }
  EXPECT_EQ(state(), RTC::ACTIVE_STATE);
}

// ------------------------------------------------------------- activation

struct ActivationCase {
  const char* debugMode;
  const char* printed;
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << "debugMode " << c.debugMode; }

class ActivationLine : public QuandrelTest, public testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationLine, StartsWithTheDebugMode) {
  JoystickFifo js(path("js"));
  js.announce({0}, 1);
  startManager();
  create("Quandrel?conf.default.device=" + js.path() +
         "&conf.default.debugMode=" + GetParam().debugMode);
  const Output activation = activate();
  EXPECT_EQ(state(), RTC::ACTIVE_STATE);
  EXPECT_EQ(activation.out, GetParam().printed);
  EXPECT_EQ(activation.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ActivationLine,
                         testing::Values(ActivationCase{"0", "0\n"},
                                         ActivationCase{"3",
                                                        "3\n"
                                                        "Running Quandrel::onActivated(0).\n"
                                                        "Axes number: 1\n"
                                                        "i: 0\tm_analog.data[0]: 0\n"
                                                        "Buttons number: 1\n"
                                                        "m_button.data: 0\n"}),
                         [](const testing::TestParamInfo<ActivationCase>& info) {
                           return std::string("DebugMode") + info.param.debugMode;
                         });

TEST_F(QuandrelTest, ActivationTraceShowsTheDeadBand) {
  JoystickFifo js(path("js"));
  js.announce({kRaw019, -kRaw019, kRawBelow02, kRawAbove02, -kRaw025, kRawFull}, 2);
  startManager();
  create("Quandrel?conf.default.device=" + js.path() + "&conf.default.debugMode=1");
  const Output activation = activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);
  // Magnitudes below 0.2 are kept as 0; from 0.2 on the position itself.
  EXPECT_EQ(activation.out,
            "1\n"
            "Running Quandrel::onActivated(0).\n"
            "Axes number: 6\n"
            "i: 0\tm_analog.data[0]: 0"
            "i: 1\tm_analog.data[1]: 0"
            "i: 2\tm_analog.data[2]: 0"
            "i: 3\tm_analog.data[3]: 0.200018"
            "i: 4\tm_analog.data[4]: -0.250008"
            "i: 5\tm_analog.data[5]: 1\n"
            "Buttons number: 2\n"
            "m_button.data: 0\n");
  EXPECT_FALSE(analogIn_.isNew()) << "the activation publishes nothing";
}

TEST_F(QuandrelTest, BlankDefaultDeviceFailsActivationIntoError) {
  startManager();
  create();  // the profile's device: one blank
  const Output activation = activate();
  EXPECT_EQ(activation.out, "0\n");
  EXPECT_EQ(activation.err, "Joystick device( ) is not opened.\n");

  // The failed activation takes the component out through onDeactivated.
  const Output exit = tick();
  EXPECT_EQ(exit.err, "");
  EXPECT_EQ(state(), RTC::ERROR_STATE);
  tick();
  EXPECT_EQ(state(), RTC::ERROR_STATE);
  EXPECT_FALSE(analogIn_.isNew());
  EXPECT_FALSE(buttonIn_.isNew());
}

// Whether a reader holds the FIFO open: a non-blocking open for writing
// fails with ENXIO while nobody reads it.
bool someoneReads(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  EXPECT_EQ(errno, ENXIO);
  return false;
}

TEST_F(QuandrelTest, FailedActivationReleasesTheReaderBeforeError) {
  // A FIFO that nobody writes: the reader opens it but is never ready.
  const std::string silent = path("silent");
  ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
  startManager();
  create("Quandrel?conf.default.device=" + silent + "&conf.default.debugMode=1");

  const Output activation = activate();
  EXPECT_EQ(activation.err, "Joystick device(" + silent + ") is not opened.\n");
  EXPECT_TRUE(someoneReads(silent)) << "the reader stays until the framework deactivates";

  const Output exit = tick();
  EXPECT_EQ(exit.out, "Running Quandrel::onDeactivated(0).\n");
  EXPECT_EQ(state(), RTC::ERROR_STATE);
  EXPECT_FALSE(someoneReads(silent)) << "in ERROR the device is released";
}

TEST_F(QuandrelTest, DeviceFixedAfterAFailureWorksAfterReset) {
  startManager();
  create("Quandrel?conf.default.device=" + path("missing"));
  EXPECT_EQ(activate().err, "Joystick device(" + path("missing") + ") is not opened.\n");
  tick();
  ASSERT_EQ(state(), RTC::ERROR_STATE);

  JoystickFifo js(path("js"));
  js.announce({-kRawFull, kRawFull}, 3);
  setParameter("device", js.path());
  tick();  // applied after onError
  ASSERT_EQ(context().resetComponent(comp_), RTC::RTC_OK);
  tick();
  ASSERT_EQ(state(), RTC::INACTIVE_STATE);

  const Output activation = activate();
  EXPECT_EQ(activation.err, "");
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);
  tick();
  EXPECT_EQ(publishedAxes(), (std::vector<double>{-1.0, 1.0}));
}

TEST_F(QuandrelTest, DeviceChangeWaitsForTheNextActivation) {
  JoystickFifo first(path("first"));
  JoystickFifo second(path("second"));
  first.announce({kRawFull}, 1);
  second.announce({-kRawFull, 0}, 1);
  startManager();
  create("Quandrel?conf.default.device=" + first.path());
  activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);

  setParameter("device", second.path());
  tick();
  tick();
  EXPECT_EQ(publishedAxes(), std::vector<double>{1.0}) << "the active reader stays";

  ASSERT_EQ(context().deactivateComponent(comp_), RTC::RTC_OK);
  tick();
  activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);
  tick();
  EXPECT_EQ(publishedAxes(), (std::vector<double>{-1.0, 0.0}));
}

// A cycle as the chain runs it, with events pending or none, allocates
// nothing once the ports' buffers have their storage. The events are
// written outside the counted part.
TEST_F(QuandrelTest, ACycleAllocatesNothing) {
  JoystickFifo js(path("js"));
  js.announce({0, 0, 0, 0, 0, 0}, 12);
  startManager({"Category.Quandrel.conf.default.device:" + js.path()});
  create();
  activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);
  unsigned long long allocations = 0, frees = 0;
  for (int i = 0; i < 1000; ++i) {
    if (i % 3 == 0) js.axis(i % 6, static_cast<int16_t>(i * 31));
    if (i % 7 == 0) js.buttons({i % 12}, i % 2 == 0);
    const testsupport::AllocationCounter counter;
    manager_->simulationContext().tick();
    takeNewest(analogIn_);
    takeNewest(buttonIn_);
    if (i >= 32) {  // after the first samples sized the buffers
      allocations += counter.allocations();
      frees += counter.frees();
    }
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  EXPECT_EQ(state(), RTC::ACTIVE_STATE);
}

// ------------------------------------------------------ a device that goes

TEST_F(QuandrelTest, JoystickLostMidPushPublishesNeutral) {
  JoystickFifo js(path("js"));
  js.announce({0, 0}, 3);
  const std::string log = path("rtm.log");
  startManager({"logger.enable:YES", "logger.file_name:" + log, "logger.log_level:WARN"});
  create("Quandrel?conf.default.device=" + js.path());
  activate();
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);
  js.axis(1, -kRawFull);
  js.buttons({2}, true);
  tick();
  EXPECT_EQ(publishedAxes(), (std::vector<double>{0.0, -1.0}));
  EXPECT_EQ(publishedButtons(), 8u);

  js.close();  // while the stick is held
  for (int i = 0; i < 3; ++i) {
    tick();
    EXPECT_EQ(publishedAxes(), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(publishedButtons(), 0u);
  }
  EXPECT_EQ(state(), RTC::ACTIVE_STATE);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("rtm WARN: joystick lost " + js.path() + ": the writer closed it"),
            std::string::npos)
      << lines[0];
}

TEST_F(QuandrelTest, SilentWriterAtActivationIsAnOpenedDevice) {
  JoystickFifo js(path("js"));  // a writer that has sent nothing yet
  startManager();
  create("Quandrel?conf.default.device=" + js.path());
  const Output activation = activate();
  EXPECT_EQ(activation.err, "");
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);
  tick();
  EXPECT_EQ(publishedAxes(), std::vector<double>{});
  EXPECT_EQ(publishedButtons(), 0u);
}

TEST_F(QuandrelTest, DeviceThatCannotOpenIsLoggedBesideTheComponentsMessage) {
  std::ofstream(path("plain")) << "text\n";
  struct Case {
    std::string device;
    std::string why;
  } cases[] = {
      {path("missing"), ": No such file or directory (no joystick there"},
      {path("plain"), ": not a joystick device, a FIFO or a socket"},
      {"/dev/null", ": not a joystick (the device answers no joystick request)"},
  };
  const std::string log = path("rtm.log");
  startManager({"logger.enable:YES", "logger.file_name:" + log, "logger.log_level:WARN"});
  int lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    create("Quandrel?conf.default.device=" + c.device);
    EXPECT_EQ(activate().err, "Joystick device(" + c.device + ") is not opened.\n");
    std::ifstream in(log);
    std::string line, last;
    int count = 0;
    while (std::getline(in, line)) last = line, ++count;
    EXPECT_EQ(count, ++lines);
    EXPECT_NE(last.find("rtm ERROR: joystick: cannot open " + c.device + c.why), std::string::npos)
        << last;
    // One instance at a time, as the profile allows.
    tick();
    ASSERT_TRUE(manager_->deleteComponent(comp_->getInstanceName()));
  }
}

}  // namespace
