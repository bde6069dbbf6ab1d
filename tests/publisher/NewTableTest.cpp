// The new subscription against a slow reader in another process, row by
// row: writer 20 Hz for 60 writes, reader draining at 2 Hz, buffer.length=2
// on both sides, for each push policy and reader buffer (ow: overwrite,
// dn: do_nothing, bl: block for 0.3 s). Time is the test's: the reader
// process holds every put until told how to answer it, the test keeps the
// reader's buffer and clock, and each step waits until the publisher has
// done all it will do before the next one. So the counts are exact on any
// machine, however loaded.
#include <gtest/gtest.h>

#include <rtm/idl/DataPort.hh>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rtm/ConnectorListener.h>
#include <rtm/detail/ConnectorEvents.h>
#include <rtm/detail/Logger.h>

#include "CdrPublisher.h"
#include "ChildProcess.h"
#include "PublisherSettings.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::int64_t;

constexpr int kWrites = 60;
constexpr Micros kWritePeriod = 50000, kDrainPeriod = 500000;
// The reader's ticks fall between the writer's, just before every tenth.
constexpr Micros kDrainPhase = 475000;
constexpr Micros kBlockTimeout = 300000, kCallLatency = 1000;
constexpr std::size_t kLength = 2;  // buffer.length, both sides

CORBA::ORB_ptr orb() {
  static CORBA::ORB_ptr made = [] {
    const char* args[] = {"publisher_test", "-ORBendPoint", "giop:tcp:127.0.0.1:", nullptr};
    int argc = 3;
    return CORBA::ORB_init(argc, const_cast<char**>(args));
  }();
  return made;
}

// Counts every writer-side event by type.
class Heard : public RTC::ConnectorDataListener {
 public:
  void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override { ++count; }
  std::atomic<int> count{0};
};

// The reading process: each put it holds is announced as a line; the test
// answers them in order.
class PutGate {
 public:
  PutGate() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    testsupport::ChildOptions options;
    options.extraFd = fds[0];
    m_process.reset(new testsupport::ChildProcess({PUT_GATE_PATH}, options));
    close(fds[0]);
    m_commands = fdopen(fds[1], "w");
  }
  ~PutGate() {
    if (m_commands) std::fclose(m_commands);
    if (m_process) m_process->wait();
  }
  OpenRTM::InPortCdr_ptr sink() {
    if (!m_process || m_process->waitForLine([](const std::string&) { return true; }) != 0)
      return OpenRTM::InPortCdr::_nil();
    CORBA::Object_var object = orb()->string_to_object(m_process->lines()[0].c_str());
    return OpenRTM::InPortCdr::_narrow(object);
  }
  // The value of the put numbered `n` (from 0), once it has arrived; -1 if
  // none came.
  long arrival(std::size_t n) {
    const long line = m_process->waitForLine(
        [](const std::string& text) { return text.compare(0, 4, "put ") == 0; }, n + 1);
    if (line < 0) return -1;
    return std::atol(m_process->lines()[static_cast<std::size_t>(line)].c_str() + 4);
  }
  void answer(OpenRTM::PortStatus status) {
    std::fprintf(m_commands, "answer %d\n", static_cast<int>(status));
    std::fflush(m_commands);
  }

 private:
  std::unique_ptr<testsupport::ChildProcess> m_process;
  FILE* m_commands = nullptr;
};

struct Counts {
  int trues = 0, bufferFull = 0, bufferTimeout = 0, other = 0;
  int got = 0;                                           // samples the reader drained
  int sends = 0, receiverFull = 0, receiverTimeout = 0;  // writer listeners
};

bool operator==(const Counts& a, const Counts& b) {
  return a.trues == b.trues && a.bufferFull == b.bufferFull && a.bufferTimeout == b.bufferTimeout &&
         a.other == b.other && a.got == b.got && a.sends == b.sends &&
         a.receiverFull == b.receiverFull && a.receiverTimeout == b.receiverTimeout;
}

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "true " << c.trues << ", BUFFER_FULL " << c.bufferFull << ", BUFFER_TIMEOUT "
            << c.bufferTimeout << ", other " << c.other << "; reader got " << c.got << "; SEND "
            << c.sends << ", RECEIVER_FULL " << c.receiverFull << ", RECEIVER_TIMEOUT "
            << c.receiverTimeout;
}

struct Row {
  const char* name;
  RTC::PublisherSettings::PushPolicy policy;
  unsigned long skipCount;
  char reader;  // 'o' overwrite, 'n' do_nothing, 'b' block
  Counts expected;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// One row's run: the writer's writes, the reader's drains and the reader's
// block timeouts, in the order of their times.
class TableRun {
 public:
  explicit TableRun(const Row& row) : m_row(row) {}

  ::testing::AssertionResult run(Counts& counts) {
    OpenRTM::InPortCdr_var sink = m_gate.sink();
    if (CORBA::is_nil(sink)) return ::testing::AssertionFailure() << "the gate did not start";
    RTC::PublisherSettings settings;
    settings.subscription = RTC::PublisherSettings::NEW;
    settings.pushPolicy = m_row.policy;
    settings.skipCount = m_row.skipCount;
    settings.queueLength = kLength;
    // The reader's answers come when the test gives them, not in any time.
    settings.callTimeout = 0;
    auto listeners = std::make_shared<RTC::ConnectorListeners>();
    for (int type = 0; type < RTC::CONNECTOR_DATA_LISTENER_NUM; ++type)
      listeners->connectorData_[type].addListener(&m_heard[type], false);
    m_publisher.reset(new RTC::CdrPublisher(
        sink, settings, "table", m_logger, [] {},
        RTC::ConnectorEvents(listeners, RTC::ConnectorInfo())));

    int written = 0;
    Micros nextDrain = kDrainPhase;
    const Micros end = kWrites * kWritePeriod + 3 * kDrainPeriod;
    while (true) {
      const Micros nextWrite = written < kWrites ? written * kWritePeriod : INT64_MAX;
      const Micros nextTimeout = m_held ? m_heldUntil : INT64_MAX;
      if (nextWrite <= nextDrain && nextWrite <= nextTimeout) {
        m_now = nextWrite;
        std::vector<unsigned char> sample(4);
        for (int i = 0; i < 4; ++i) sample[i] = static_cast<unsigned char>(written >> (8 * i));
        ++written;
        switch (m_publisher->publish(sample)) {
          case RTC::WRITE_OK:
            ++counts.trues;
            break;
          case RTC::WRITE_FULL:
            ++counts.bufferFull;
            break;
          case RTC::WRITE_TIMEOUT:
            ++counts.bufferTimeout;
            break;
          default:
            ++counts.other;
            break;
        }
      } else if (nextTimeout < nextDrain) {
        m_now = nextTimeout;
        m_held = false;
        m_gate.answer(OpenRTM::BUFFER_TIMEOUT);
      } else {
        if (nextDrain > end) break;
        m_now = nextDrain;
        nextDrain += kDrainPeriod;
        counts.got += static_cast<int>(m_buffer.size());
        m_buffer.clear();
        if (m_held) {  // the blocked put finds room
          m_held = false;
          m_buffer.push_back(m_heldValue);
          m_gate.answer(OpenRTM::PORT_OK);
        }
      }
      if (!settle()) return ::testing::AssertionFailure() << "the publisher did not settle";
    }
    if (m_held) return ::testing::AssertionFailure() << "a put is still held at the end";
    m_publisher.reset();
    counts.sends = m_heard[RTC::ON_SEND].count;
    counts.receiverFull = m_heard[RTC::ON_RECEIVER_FULL].count;
    counts.receiverTimeout = m_heard[RTC::ON_RECEIVER_TIMEOUT].count;
    return ::testing::AssertionSuccess();
  }

 private:
  // Answers the puts that arrive as the reader's buffer would, until the
  // publisher waits for a write or is held in a put.
  bool settle() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      if (m_heard[RTC::ON_SEND].count > static_cast<int>(m_arrived)) {
        const long value = m_gate.arrival(m_arrived++);
        if (value < 0) return false;
        arrive(value);
        continue;
      }
      if (m_held || m_publisher->idle()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }

  void arrive(long value) {
    if (m_buffer.size() < kLength) {
      m_buffer.push_back(value);
      m_gate.answer(OpenRTM::PORT_OK);
    } else if (m_row.reader == 'o') {
      m_buffer.pop_front();  // the oldest goes, in silence
      m_buffer.push_back(value);
      m_gate.answer(OpenRTM::PORT_OK);
    } else if (m_row.reader == 'n') {
      m_gate.answer(OpenRTM::BUFFER_FULL);
    } else {
      m_held = true;
      m_heldValue = value;
      m_heldUntil = m_now + kCallLatency + kBlockTimeout;
    }
  }

  const Row& m_row;
  PutGate m_gate;
  RTC::Logger m_logger;
  std::array<Heard, RTC::CONNECTOR_DATA_LISTENER_NUM> m_heard;
  std::unique_ptr<RTC::CdrPublisher> m_publisher;
  std::size_t m_arrived = 0;  // puts the gate has announced
  Micros m_now = 0;
  std::deque<long> m_buffer;  // the reader's
  bool m_held = false;        // a put waits in the reader for room
  long m_heldValue = 0;
  Micros m_heldUntil = 0;
};

using P = RTC::PublisherSettings;

class NewTable : public ::testing::TestWithParam<Row> {};

TEST_P(NewTable, WriteReportsEveryDropAgainstASlowReader) {
  Counts counts;
  ASSERT_TRUE(TableRun(GetParam()).run(counts));
  std::printf("| %s | %s |\n", GetParam().name, ::testing::PrintToString(counts).c_str());
  EXPECT_EQ(counts, GetParam().expected);
}

// trues, BUFFER_FULL, BUFFER_TIMEOUT, other; got; SEND, RECEIVER_FULL, RECEIVER_TIMEOUT
INSTANTIATE_TEST_SUITE_P(
    Publisher, NewTable,
    ::testing::Values(Row{"new_ow", P::PUSH_NEW, 0, 'o', {60, 0, 0, 0, 12, 60, 0, 0}},
                      Row{"new_dn", P::PUSH_NEW, 0, 'n', {13, 47, 0, 0, 12, 60, 48, 0}},
                      Row{"new_bl", P::PUSH_NEW, 0, 'b', {20, 0, 40, 0, 14, 20, 0, 6}},
                      Row{"fifo_ow", P::PUSH_FIFO, 0, 'o', {60, 0, 0, 0, 12, 60, 0, 0}},
                      Row{"fifo_dn", P::PUSH_FIFO, 0, 'n', {13, 47, 0, 0, 12, 60, 48, 0}},
                      Row{"fifo_bl", P::PUSH_FIFO, 0, 'b', {14, 0, 46, 0, 14, 20, 0, 6}},
                      Row{"all_ow", P::PUSH_ALL, 0, 'o', {60, 0, 0, 0, 12, 60, 0, 0}},
                      Row{"all_dn", P::PUSH_ALL, 0, 'n', {8, 52, 0, 0, 12, 65, 53, 0}},
                      Row{"all_bl", P::PUSH_ALL, 0, 'b', {14, 0, 46, 0, 14, 20, 0, 6}},
                      Row{"skip1_ow", P::PUSH_SKIP, 1, 'o', {60, 0, 0, 0, 12, 30, 0, 0}},
                      Row{"skip1_dn", P::PUSH_SKIP, 1, 'n', {25, 35, 0, 0, 12, 30, 18, 0}},
                      Row{"skip1_bl", P::PUSH_SKIP, 1, 'b', {37, 0, 23, 0, 14, 19, 0, 5}}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
