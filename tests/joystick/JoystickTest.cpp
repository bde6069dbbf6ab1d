// The joystick reader against event streams in FIFOs.

#include <linux/filter.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cnoid/Joystick>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "AllocationCounter.h"
#include "JoystickTestSupport.h"
#include "ManagerArgs.h"

namespace {

using joytest::announcement;
using joytest::axisEvent;
using joytest::buttonEvent;
using joytest::FifoWriter;
using joytest::TempDir;
using joytest::waitUntil;

// Drives cnoid::Joystick with hand-made js_event records written into FIFOs and checks what each
// refresh makes of them. The usual path is that a FifoWriter announces the controls, the reader
// opens the same path, further events are written, and readCurrentState() must have applied them
// when it returns. Other tests take away the writer, the FIFO, the permission or io_uring, and
// look at the error message, the log and the way back. Expected positions are raw values divided
// by this constant, the same scale the reader is held to.
constexpr double kRaw = 32767.0;

// A reader of a FIFO whose writer has announced axes and buttons, all 0.
struct ConnectedReader {
  // Members are initialised in the order they are declared, so path is set before writer opens it.
  // The announcement is written before the reader is constructed, so the reader finds it waiting
  // when it opens the FIFO.
  ConnectedReader(const TempDir& dir, int axes, int buttons) : path(dir.fifo("js")), writer(path) {
    writer.write(announcement(axes, buttons));
    joystick = std::make_unique<cnoid::Joystick>(path.c_str());
  }
  std::string path;
  FifoWriter writer;
  std::unique_ptr<cnoid::Joystick> joystick;
};

TEST(JoystickOpen, ReportsWhichDeviceAndWhyItIsNotOpen) {
  TempDir dir;
  std::ofstream(dir.file("plain")) << "not a device\n";
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.file("missing"), "cannot open " + dir.file("missing") + ": No such file or directory"},
      {dir.file("plain"),
       "cannot open " + dir.file("plain") + ": not a joystick device, a FIFO or a socket"},
      {dir.file(""), "cannot open " + dir.file("") + ": not a joystick device, a FIFO or a socket"},
      {"", "cannot open '': No such file or directory"},
      // The profile's default, one blank, reads as a name only quoted.
      {" ", "cannot open ' ': No such file or directory"},
  };
  // A reader that failed to open must still answer its accessors: no descriptor, no controls, axes
  // at 0 and buttons released.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    cnoid::Joystick joystick(c.path.c_str());
    EXPECT_FALSE(joystick.isReady());
    EXPECT_EQ(joystick.errorMessage(), c.message);
    EXPECT_EQ(joystick.fileDescriptor(), -1);
    EXPECT_FALSE(joystick.readCurrentState());
    EXPECT_EQ(joystick.numAxes(), 0);
    EXPECT_EQ(joystick.numButtons(), 0);
    EXPECT_EQ(joystick.getPosition(0), 0.0);
    EXPECT_FALSE(joystick.getButtonState(0));
  }
}

TEST(JoystickOpen, DefaultDeviceIsTheFirstJoystick) {
  // With a real joystick attached the default device would open and the expected failure could not
  // occur.
  if (access("/dev/input/js0", F_OK) == 0) GTEST_SKIP() << "this machine has a joystick";
  cnoid::Joystick joystick;
  EXPECT_FALSE(joystick.isReady());
  // Only the start of the message is compared, since the reason after it depends on the machine.
  EXPECT_EQ(std::string(joystick.errorMessage()).rfind("cannot open /dev/input/js0: ", 0), 0u)
      << joystick.errorMessage();
}

TEST(JoystickStream, CountsAndStateComeFromTheInitialStateEvents) {
  TempDir dir;
  const std::string path = dir.fifo("js");
  FifoWriter writer(path);
  std::vector<js_event> events = announcement(6, 12);
  // The announcement lists the axes first and then the buttons, so with six axes events[1] is axis
  // 1 and events[6 + 3] is button 3.
  events[1].value = -32767;
  events[4].value = 16384;
  events[5].value = -32768;
  events[6 + 3].value = -1;  // a negative button value is not a press
  events[6 + 11].value = 1;
  events.push_back(axisEvent(0, 1000));  // an ordinary event right after them
  writer.write(events);

  cnoid::Joystick joystick(path.c_str());
  ASSERT_TRUE(joystick.isReady()) << joystick.errorMessage();
  EXPECT_STREQ(joystick.errorMessage(), "");
  EXPECT_GE(joystick.fileDescriptor(), 0);
  EXPECT_EQ(joystick.numAxes(), 6);
  EXPECT_EQ(joystick.numButtons(), 12);
  // The ordinary event that follows the announcement has replaced the initial 0 of axis 0.
  EXPECT_DOUBLE_EQ(joystick.getPosition(0), 1000 / kRaw);  // raw / 32767, not rounded
  EXPECT_DOUBLE_EQ(joystick.getPosition(1), -1.0);
  EXPECT_DOUBLE_EQ(joystick.getPosition(4), 16384 / kRaw);
  // Divided plainly, -32768 / 32767 would come out slightly below -1.
  EXPECT_DOUBLE_EQ(joystick.getPosition(5), -1.0);  // -32768 stays within range
  for (int i = 0; i < 12; ++i) EXPECT_EQ(joystick.getButtonState(i), i == 11) << "button " << i;
  EXPECT_TRUE(joystick.readCurrentState());
  EXPECT_DOUBLE_EQ(joystick.getPosition(0), 1000 / kRaw);
}

TEST(JoystickStream, FifoWithoutWriterBecomesReadyWhenAWriterAnnounces) {
  TempDir dir;
  const std::string path = dir.fifo("js");
  cnoid::Joystick joystick(path.c_str());
  EXPECT_FALSE(joystick.isReady());
  EXPECT_EQ(joystick.errorMessage(), path + ": waiting for a writer");
  EXPECT_FALSE(joystick.readCurrentState());

  // Opening for writing without blocking succeeds only while a reader holds
  // the FIFO open.
  FifoWriter writer(path, O_WRONLY);
  ASSERT_TRUE(writer.isOpen());
  std::vector<js_event> events = announcement(3, 2);
  events[2].value = 32767;
  writer.write(events);
  // One refresh is enough, because the whole announcement was in the FIFO before the call.
  EXPECT_TRUE(joystick.readCurrentState());
  EXPECT_TRUE(joystick.isReady());
  EXPECT_EQ(joystick.numAxes(), 3);
  EXPECT_EQ(joystick.numButtons(), 2);
  EXPECT_DOUBLE_EQ(joystick.getPosition(2), 1.0);
}

TEST(JoystickStream, OpeningWaitsForAWriterThatIsConnecting) {
  TempDir dir;
  const std::string path = dir.fifo("js");
  std::promise<void> readerDone;
  // Like a virtual joystick waiting for its reader: a blocking open returns
  // once the reader has opened the FIFO, and the announcement follows.
  std::thread writer([&path, done = readerDone.get_future()] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::vector<js_event> events = announcement(4, 5);
    const ssize_t size = static_cast<ssize_t>(events.size() * sizeof(js_event));
    EXPECT_EQ(::write(fd, events.data(), size), size);
    // Keeps the FIFO open until the counts have been checked. Closing it right after the write
    // could make the reader lose the device first.
    done.wait();
    ::close(fd);
  });
  cnoid::Joystick joystick(path.c_str());
  // On a busy machine the announcement may come after the constructor gave
  // up waiting; a refresh then takes it.
  EXPECT_TRUE(waitUntil([&] { return joystick.isReady() || joystick.readCurrentState(); }));
  EXPECT_EQ(joystick.numAxes(), 4);
  EXPECT_EQ(joystick.numButtons(), 5);
  // Must come before the join: the thread waits for this promise and would otherwise never end.
  readerDone.set_value();
  writer.join();
}

TEST(JoystickStream, OneRefreshAppliesEveryPendingEvent) {
  TempDir dir;
  ConnectedReader reader(dir, 3, 4);
  cnoid::Joystick& joystick = *reader.joystick;
  ASSERT_TRUE(joystick.isReady());
  // First with no read waiting in the kernel, then with one: a refresh
  // that found nothing leaves a read waiting, and it takes only the first
  // of the writes below.
  for (const int sign : {1, -1}) {
    SCOPED_TRACE(sign == 1 ? "nothing refreshed before" : "refreshed while idle");
    // Several controls change more than once across the three writes, and only the last value may
    // remain. With sign 1, axis 0 goes through 100 and 200 to -300, and button 2 is pressed and
    // then released.
    reader.writer.write({axisEvent(0, 100), axisEvent(0, 200), buttonEvent(1, 1)});
    reader.writer.write({buttonEvent(2, 1), axisEvent(2, sign * 32767)});
    reader.writer.write(
        {buttonEvent(2, 0), axisEvent(0, sign * -300), axisEvent(1, sign * -32767)});

    EXPECT_TRUE(joystick.readCurrentState());
    EXPECT_DOUBLE_EQ(joystick.getPosition(0), sign * -300 / kRaw);
    EXPECT_DOUBLE_EQ(joystick.getPosition(1), -sign * 1.0);
    EXPECT_DOUBLE_EQ(joystick.getPosition(2), sign * 1.0);
    EXPECT_FALSE(joystick.getButtonState(0));
    EXPECT_TRUE(joystick.getButtonState(1));
    EXPECT_FALSE(joystick.getButtonState(2));
    // Nothing is pending now. The refresh still reports success, and it leaves the reader in the
    // idle state that the second pass starts from.
    EXPECT_TRUE(joystick.readCurrentState());
  }
}

TEST(JoystickStream, KeepsReadingAfterTheThreadThatRefreshedItEnds) {
  TempDir dir;
  ConnectedReader reader(dir, 2, 2);
  cnoid::Joystick& joystick = *reader.joystick;
  ASSERT_TRUE(joystick.isReady());
  // The read this refresh leaves waiting belongs to a thread that then
  // ends, which withdraws it.
  std::thread([&] { joystick.readCurrentState(); }).join();
  reader.writer.write(axisEvent(0, 1234));
  EXPECT_TRUE(waitUntil([&] {
    joystick.readCurrentState();
    return joystick.getPosition(0) == 1234 / kRaw;
  }));
  EXPECT_TRUE(joystick.isReady());
  // Button 1 is pressed, released and pressed again, so each round needs a real change. One
  // refresh per write must be enough once the reader has recovered.
  for (int i = 0; i < 3; ++i) {
    reader.writer.write(buttonEvent(1, (i + 1) % 2));
    EXPECT_TRUE(joystick.readCurrentState());
    EXPECT_EQ(joystick.getButtonState(1), (i + 1) % 2 == 1);
  }
}

// Where the kernel refuses io_uring (a container's seccomp profile does),
// the reader reads as it would otherwise. In a child process, which
// installs the refusal for itself.
TEST(JoystickStream, ReadsWhereIoUringIsRefused) {
  TempDir dir;
  const std::string path = dir.fifo("js");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it runs neither the test framework's cleanup
  // nor the destructor of its copy of dir, which still belongs to the parent.
  if (child == 0) {
    // Loads the system call number and compares it. For io_uring_setup it goes on to the next
    // instruction, which fails the call with EPERM; for other calls it skips that one and allows
    // them.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // Without extra privileges the kernel accepts a filter only from a process that has given up
    // gaining new ones, so this setting has to come first.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(10);
    io_uring_params params{};
    // Confirms that the refusal works. If io_uring could still be set up, the rest would pass
    // without testing the fallback.
    if (syscall(__NR_io_uring_setup, 2, &params) != -1 || errno != EPERM) _exit(11);
    FifoWriter writer(path);
    writer.write(announcement(2, 2));
    cnoid::Joystick joystick(path.c_str());
    if (!joystick.isReady()) _exit(12);
    // Each round first refreshes with nothing pending and then with two events, so reading must
    // work from the idle state as well. Button 0 alternates, which makes each round a visible
    // change.
    for (int i = 1; i <= 5; ++i) {
      joystick.readCurrentState();  // idle
      writer.write({axisEvent(1, 100 * i), buttonEvent(0, i % 2)});
      if (!joystick.readCurrentState()) _exit(13);
      if (joystick.getPosition(1) != 100 * i / kRaw || joystick.getButtonState(0) != (i % 2 == 1))
        _exit(14);
    }
    writer.close();
    // After the writer has closed, a refresh must report the loss. One that still succeeds gives
    // 15.
    _exit(joystick.readCurrentState() ? 15 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to compare, so that case is told apart first.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no seccomp; 11: io_uring not refused; "
                                       "12-15: the reader failed";
}

TEST(JoystickStream, EventSplitOverTwoWritesIsCompletedByTheNextRead) {
  TempDir dir;
  ConnectedReader reader(dir, 2, 1);
  cnoid::Joystick& joystick = *reader.joystick;
  ASSERT_TRUE(joystick.isReady());
  int previous = 0;
  // A js_event has 8 bytes, so the cut is tried after bytes 1 to 7.
  for (size_t split = 1; split < sizeof(js_event); ++split) {
    SCOPED_TRACE("split after byte " + std::to_string(split));
    const int value = 1000 + static_cast<int>(split);
    // A complete event on axis 1 goes ahead of the cut one. Its arrival shows that whole events
    // are applied even when the data ends in the middle of the next.
    const js_event whole = axisEvent(1, split);
    const js_event parted = axisEvent(0, value);
    unsigned char bytes[2 * sizeof(js_event)];
    std::memcpy(bytes, &whole, sizeof(js_event));
    std::memcpy(bytes + sizeof(js_event), &parted, sizeof(js_event));

    // With the cut after byte 3, this writes 8 + 3 = 11 bytes. Axis 1 must take its new value
    // while axis 0 keeps the one from the round before.
    reader.writer.writeBytes(bytes, sizeof(js_event) + split);
    EXPECT_TRUE(joystick.readCurrentState());
    EXPECT_DOUBLE_EQ(joystick.getPosition(1), split / kRaw);
    EXPECT_DOUBLE_EQ(joystick.getPosition(0), previous / kRaw);

    // Sends the rest of the cut event, 5 bytes for a cut after byte 3, followed by a whole button
    // event. The button is read correctly only if the reader joined the pieces at the right byte.
    reader.writer.writeBytes(bytes + sizeof(js_event) + split, sizeof(js_event) - split);
    reader.writer.write(buttonEvent(0, static_cast<int>(split % 2)));
    EXPECT_TRUE(joystick.readCurrentState());
    EXPECT_DOUBLE_EQ(joystick.getPosition(0), value / kRaw);
    EXPECT_EQ(joystick.getButtonState(0), split % 2 == 1);
    previous = value;
  }
}

TEST(JoystickStream, NumbersBeyondTheCountsAreIgnored) {
  TempDir dir;
  ConnectedReader reader(dir, 2, 3);
  cnoid::Joystick& joystick = *reader.joystick;
  ASSERT_TRUE(joystick.isReady());
  // With two axes and three buttons, the valid numbers are 0 to 1 and 0 to 2. The last two events
  // are valid ones, and their effect shows that the ignored records before them do not stop the
  // reading.
  reader.writer.write({axisEvent(2, 5000), axisEvent(255, 5000), buttonEvent(3, 1),
                       buttonEvent(255, 1),
                       // a late announcement does not add controls
                       joytest::makeEvent(JS_EVENT_INIT | JS_EVENT_AXIS, 7, 5000),
                       joytest::makeEvent(JS_EVENT_INIT | JS_EVENT_BUTTON, 9, 1),
                       // neither axis nor button
                       joytest::makeEvent(0x04, 0, 5000), axisEvent(1, 7), buttonEvent(2, 1)});
  EXPECT_TRUE(joystick.readCurrentState());
  EXPECT_EQ(joystick.numAxes(), 2);
  EXPECT_EQ(joystick.numButtons(), 3);
  EXPECT_DOUBLE_EQ(joystick.getPosition(0), 0.0);
  EXPECT_DOUBLE_EQ(joystick.getPosition(1), 7 / kRaw);
  EXPECT_TRUE(joystick.getButtonState(2));
  for (int index : {-1, 2, 7, 255, 256, 100000}) {
    EXPECT_EQ(joystick.getPosition(index), 0.0) << index;
    // Index 2 is beyond the axes but is a real button, and a pressed one, so 3 is asked for
    // instead.
    EXPECT_FALSE(joystick.getButtonState(index == 2 ? 3 : index)) << index;
  }
}

TEST(JoystickStream, ArbitraryBytesKeepEveryValueInRange) {
  TempDir dir;
  const std::string path = dir.fifo("js");
  FifoWriter writer(path);
  writer.writeBytes("\x01", 1);  // a writer is there
  cnoid::Joystick joystick(path.c_str());
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  std::vector<unsigned char> noise(64 * 1024);
  for (unsigned char& byte : noise) byte = static_cast<unsigned char>(random());
  for (size_t offset = 0; offset < noise.size();) {
    // Pieces are 1 to 700 bytes long, and the last is cut to what remains. Most lengths are no
    // multiple of 8, so events are often split between writes. Refreshing after each piece keeps
    // the FIFO from filling up.
    const size_t size = std::min<size_t>(1 + random() % 700, noise.size() - offset);
    writer.writeBytes(noise.data() + offset, size);
    offset += size;
    joystick.readCurrentState();
  }
  EXPECT_TRUE(joystick.readCurrentState());
  // The control number in an event is a single byte, so no stream can name more than 256 axes or
  // buttons.
  EXPECT_LE(joystick.numAxes(), 256);
  EXPECT_LE(joystick.numButtons(), 256);
  // Runs from below the first index to beyond the largest possible count, so the limits of the
  // accessors are covered whatever counts the noise produced.
  for (int i = -1; i <= 257; ++i) {
    EXPECT_GE(joystick.getPosition(i), -1.0);
    EXPECT_LE(joystick.getPosition(i), 1.0);
    if (i < 0 || i >= joystick.numButtons()) {
      EXPECT_FALSE(joystick.getButtonState(i));
    }
  }
}

TEST(JoystickStream, WriterClosingLosesTheDeviceAndReadsNeutral) {
  TempDir dir;
  ConnectedReader reader(dir, 2, 2);
  cnoid::Joystick& joystick = *reader.joystick;
  ASSERT_TRUE(joystick.isReady());
  reader.writer.write({axisEvent(0, -20000), buttonEvent(1, 1)});
  EXPECT_TRUE(joystick.readCurrentState());
  EXPECT_DOUBLE_EQ(joystick.getPosition(0), -20000 / kRaw);
  EXPECT_TRUE(joystick.getButtonState(1));
  // The stick is held when the writer goes: the reader must not hold it too.
  reader.writer.write(axisEvent(1, 30000));
  // The event for axis 1 is still unread at this point. The refresh that follows meets both the
  // event and the end of the stream, and the end must win: axis 1 has to read 0 and not 30000.
  reader.writer.close();

  // Refreshing again must change nothing: the message and the counts stay, and the values remain
  // neutral.
  for (int refresh = 0; refresh < 3; ++refresh) {
    EXPECT_FALSE(joystick.readCurrentState());
    EXPECT_FALSE(joystick.isReady());
    EXPECT_EQ(joystick.errorMessage(), "lost " + reader.path + ": the writer closed it");
    EXPECT_EQ(joystick.numAxes(), 2);
    EXPECT_EQ(joystick.numButtons(), 2);
    EXPECT_EQ(joystick.getPosition(0), 0.0);
    EXPECT_EQ(joystick.getPosition(1), 0.0);
    EXPECT_FALSE(joystick.getButtonState(1));
  }
}

// A manager whose log goes to a file of the test's directory.
class LoggedManager {
 public:
  explicit LoggedManager(const TempDir& dir) : log_(dir.file("rtm.log")) {
    // The level is WARN, so lines of lower levels stay out of the file and the tests can count the
    // remaining ones exactly.
    manager_ = testsupport::initManager(
        "joystick_test",
        testsupport::asOptions({"logger.file_name:" + log_, "logger.log_level:WARN"}));
    EXPECT_NE(manager_, nullptr) << RTC::Manager::initError();
  }
  ~LoggedManager() {
    if (manager_) manager_->shutdown();
  }
  // The log's lines, without their time stamps.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      // Cuts off what stands before the logger's name. A line without that name is kept whole, so
      // unexpected output still shows up in a comparison.
      const std::size_t text = line.find("rtm ");
      out.push_back(text == std::string::npos ? line : line.substr(text));
    }
    return out;
  }

 private:
  std::string log_;
  RTC::Manager* manager_ = nullptr;
};

TEST(JoystickStream, LosingAndFindingTheDeviceLogOneLineEach) {
  TempDir dir;
  LoggedManager manager(dir);
  ConnectedReader reader(dir, 2, 2);
  cnoid::Joystick& joystick = *reader.joystick;
  ASSERT_TRUE(joystick.isReady());
  EXPECT_TRUE(manager.lines().empty());

  reader.writer.close();
  // Five failed refreshes must leave a single line in the log, because the loss is reported when
  // it happens and not on each call.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(joystick.readCurrentState());
  EXPECT_EQ(manager.lines(),
            std::vector<std::string>{"rtm WARN: joystick lost " + reader.path +
                                     ": the writer closed it; axes read 0 and buttons released "
                                     "until it is back"});

  std::unique_ptr<FifoWriter> writer;
  EXPECT_TRUE(waitUntil([&] {
    // A valid descriptor shows that the reader has opened the FIFO again, and only then is the new
    // writer made. It is held outside the lambda so that it stays open between polls and for the
    // refreshes that follow.
    if (!writer && joystick.fileDescriptor() >= 0) {
      writer = std::make_unique<FifoWriter>(reader.path);
      writer->write(announcement(2, 2));
    }
    return joystick.readCurrentState();
  })) << joystick.errorMessage();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(joystick.readCurrentState());
  const std::vector<std::string> lines = manager.lines();
  // The earlier loss line is still in the file, so the return must have added exactly one.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "rtm WARN: joystick " + reader.path + " is back");
}

TEST(JoystickOpen, LogsWhyTheDeviceDoesNotOpen) {
  TempDir dir;
  LoggedManager manager(dir);
  std::ofstream(dir.file("plain")) << "not a device\n";
  const std::string fifo = dir.fifo("silent");
  struct Case {
    std::string path;
    std::string line;
  } cases[] = {
      {dir.file("missing"), "rtm ERROR: joystick: cannot open " + dir.file("missing") +
                                ": No such file or directory (no joystick there: plug one in or "
                                "name another device)"},
      {dir.file("plain"), "rtm ERROR: joystick: cannot open " + dir.file("plain") +
                              ": not a joystick device, a FIFO or a socket"},
      {"/dev/null",
       "rtm ERROR: joystick: cannot open /dev/null: not a joystick (the device "
       "answers no joystick request)"},
      {fifo, "rtm WARN: joystick: " + fifo + ": waiting for a writer"},
  };
  // The cases share one log file that keeps growing, so each case must add exactly one line to the
  // number seen before it.
  std::size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    cnoid::Joystick joystick(c.path.c_str());
    // A FIFO without a writer is not ready either, but it is logged as a warning while the others
    // are errors, because a writer may still come.
    EXPECT_FALSE(joystick.isReady());
    const std::vector<std::string> lines = manager.lines();
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_EQ(lines.back(), c.line);
    logged = lines.size();
  }
}

TEST(JoystickOpen, PermissionDeniedSaysSo) {
  // Root passes the permission check, so the open would not fail as expected.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  const std::string fifo = dir.fifo("locked");
  ASSERT_EQ(chmod(fifo.c_str(), 0), 0);
  LoggedManager manager(dir);
  cnoid::Joystick joystick(fifo.c_str());
  EXPECT_EQ(joystick.errorMessage(), "cannot open " + fifo + ": Permission denied");
  ASSERT_EQ(manager.lines().size(), 1u);
  // The log line carries a hint for the user that the plain error message, compared in full above,
  // does not have.
  EXPECT_NE(manager.lines()[0].find("Permission denied (this user may not read it"),
            std::string::npos)
      << manager.lines()[0];
}

// Records a FIFO may hold before a writer announces its controls.
struct Stray {
  const char* name;
  std::vector<js_event> records;
};

TEST(JoystickStream, StrayRecordsBeforeTheAnnouncementDoNotFreezeTheCounts) {
  const Stray strays[] = {
      {"ordinary events", {axisEvent(0, 100), buttonEvent(1, 1)}},
      {"initial-state records of no type",
       {joytest::makeEvent(JS_EVENT_INIT, 0, 0), joytest::makeEvent(JS_EVENT_INIT, 0, 0)}},
      {"records of unknown types",
       {joytest::makeEvent(0x00, 7, 5), joytest::makeEvent(0x7c, 200, -3)}},
  };
  for (const Stray& stray : strays) {
    // Each kind of stray record is tried with the announcement already waiting when the reader
    // opens and with it arriving only afterwards. In both cases the counts must come from the
    // announcement.
    for (const bool announceLater : {false, true}) {
      SCOPED_TRACE(std::string(stray.name) + (announceLater ? ", announced later" : ""));
      TempDir dir;
      const std::string path = dir.fifo("js");
      FifoWriter writer(path);
      writer.write(stray.records);
      std::vector<js_event> controls = announcement(3, 4);
      controls[2].value = 32767;
      if (!announceLater) writer.write(controls);
      cnoid::Joystick joystick(path.c_str());
      // Ready even if only stray records have arrived: a writer is there, although it has not yet
      // named its controls.
      EXPECT_TRUE(joystick.isReady()) << joystick.errorMessage();
      if (announceLater) writer.write(controls);
      EXPECT_TRUE(joystick.readCurrentState());
      EXPECT_EQ(joystick.numAxes(), 3);
      EXPECT_EQ(joystick.numButtons(), 4);
      EXPECT_DOUBLE_EQ(joystick.getPosition(2), 1.0);
    }
  }
}

TEST(JoystickStream, SilentWriterAtOpenIsAReadyDeviceWithNoControls) {
  TempDir dir;
  const std::string path = dir.fifo("js");
  FifoWriter writer(path);  // there, but says nothing
  cnoid::Joystick joystick(path.c_str());
  EXPECT_TRUE(joystick.isReady()) << joystick.errorMessage();
  EXPECT_STREQ(joystick.errorMessage(), "");
  EXPECT_EQ(joystick.numAxes(), 0);
  EXPECT_EQ(joystick.numButtons(), 0);
  // Having no controls is not a failure, so a refresh succeeds as long as the writer is there.
  EXPECT_TRUE(joystick.readCurrentState());
  // Its announcement, when it comes, still names the controls.
  writer.write(announcement(2, 1));
  writer.write(axisEvent(1, -32767));
  EXPECT_TRUE(joystick.readCurrentState());
  EXPECT_EQ(joystick.numAxes(), 2);
  EXPECT_EQ(joystick.numButtons(), 1);
  EXPECT_DOUBLE_EQ(joystick.getPosition(1), -1.0);
}

TEST(JoystickStream, RefreshAllocatesNothing) {
  TempDir dir;
  ConnectedReader reader(dir, 4, 4);
  cnoid::Joystick& joystick = *reader.joystick;
  ASSERT_TRUE(joystick.isReady());
  unsigned long long allocations = 0;
  // The counter lives only for the refresh itself, so the vectors the test builds for its writes
  // do not count. The sum is kept outside and checked once at the end.
  auto refresh = [&] {
    testsupport::AllocationCounter counter;
    joystick.readCurrentState();
    allocations += counter.allocations();
  };
  for (int i = 0; i < 100; ++i) {
    reader.writer.write({axisEvent(i % 4, i), buttonEvent(i % 4, i % 2)});
    refresh();
  }
  // Losing the device, waiting on the FIFO again and coming back.
  reader.writer.close();
  refresh();
  ASSERT_FALSE(joystick.isReady());
  std::unique_ptr<FifoWriter> writer;
  // The reader has to reopen the FIFO and a new writer has to announce before it is ready again.
  // Each refresh on the way goes through the counter, so the recovery is held to the same rule as
  // ordinary reading.
  const auto deadline = std::chrono::steady_clock::now() + joytest::kPatience;
  while (!joystick.isReady() && std::chrono::steady_clock::now() < deadline) {
    if (!writer && joystick.fileDescriptor() >= 0) {
      writer = std::make_unique<FifoWriter>(reader.path);
      writer->write(announcement(4, 4));
    }
    refresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(joystick.isReady());
  EXPECT_EQ(allocations, 0u);
}

// How a lost or missing device comes back.
struct Comeback {
  const char* name;
  bool lostFirst;  // the device was there and was lost, rather than missing at start
  // Called with the reader not ready; brings a writer back to the path.
  std::function<std::unique_ptr<FifoWriter>(const TempDir&, cnoid::Joystick&)> bringBack;
};

// A writer that announces axes axes and two buttons, axis i at 1000 (i + 1)
// and button 1 pressed.
std::unique_ptr<FifoWriter> announceOn(const std::string& path, int axes) {
  auto writer = std::make_unique<FifoWriter>(path);
  std::vector<js_event> events = announcement(axes, 2);
  // With three axes the values are 1000, 2000 and 3000. Buttons follow the axes in the list, so
  // events[axes + 1], here events[4], is button 1.
  for (int i = 0; i < axes; ++i) events[i].value = 1000 * (i + 1);
  events[axes + 1].value = 1;
  writer->write(events);
  return writer;
}

TEST(JoystickStream, ReopensTheDeviceWhenItComesBack) {
  const Comeback comebacks[] = {
      {"the writer of the same FIFO returns", true,
       [](const TempDir& dir, cnoid::Joystick&) { return announceOn(dir.file("js"), 3); }},
      {"the FIFO is made anew while the reader waits on the old one", true,
       [](const TempDir& dir, cnoid::Joystick& joystick) {
         // The reader first reopens the old FIFO and waits on it.
         EXPECT_TRUE(waitUntil([&] {
           joystick.readCurrentState();
           return joystick.fileDescriptor() >= 0;
         }));
         // Removing the name does not close the old FIFO, which the reader still holds open. It
         // must notice that the path now leads to a different FIFO, since the new writer never
         // appears on the old one.
         unlink(dir.file("js").c_str());
         dir.fifo("js");
         return announceOn(dir.file("js"), 3);
       }},
      {"the device appears after the reader started", false,
       [](const TempDir& dir, cnoid::Joystick&) {
         dir.fifo("js");
         return announceOn(dir.file("js"), 3);
       }},
  };
  for (const Comeback& comeback : comebacks) {
    SCOPED_TRACE(comeback.name);
    TempDir dir;
    const std::string path = dir.file("js");
    std::unique_ptr<FifoWriter> first;
    // Announces two axes, while each comeback announces three. The difference shows whether the
    // earlier counts are kept.
    if (comeback.lostFirst) first = announceOn(dir.fifo("js"), 2);
    cnoid::Joystick joystick(path.c_str());
    if (first) {
      ASSERT_TRUE(joystick.isReady()) << joystick.errorMessage();
      first->close();
    }
    // In the case of a missing device there was nothing to lose, but the refresh must fail all the
    // same.
    EXPECT_FALSE(joystick.readCurrentState());
    ASSERT_FALSE(joystick.isReady());

    std::unique_ptr<FifoWriter> writer = comeback.bringBack(dir, joystick);
    EXPECT_TRUE(waitUntil([&] { return joystick.readCurrentState(); })) << joystick.errorMessage();
    EXPECT_TRUE(joystick.isReady());
    // Counts, once known, stay: a device that comes back with three axes
    // still has the two it had.
    EXPECT_EQ(joystick.numAxes(), comeback.lostFirst ? 2 : 3);
    EXPECT_EQ(joystick.numButtons(), 2);
    EXPECT_DOUBLE_EQ(joystick.getPosition(1), 2000 / kRaw);
    // After a loss the count stays at two, so index 2 is out of range and reads 0. A device that
    // first appears now brings all three axes, and index 2 reads 3000 / 32767.
    EXPECT_EQ(joystick.getPosition(2), comeback.lostFirst ? 0.0 : 3000 / kRaw);
    EXPECT_TRUE(joystick.getButtonState(1));
  }
}

}  // namespace
