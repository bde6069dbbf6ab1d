// The new subscription's publisher against a reader the test paces: what
// write() reports for each sample, what the reader gets, by push policy,
// when the reader is slow, out of room, or gone.
#include <gtest/gtest.h>

#include <rtm/idl/DataPort.hh>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/ConnectorListener.h>
#include <rtm/detail/ConnectorEvents.h>
#include <rtm/detail/Logger.h>

#include "CdrPublisher.h"
#include "PublisherSettings.h"

namespace {

using Clock = std::chrono::steady_clock;
using RTC::PublisherSettings;

// A reader whose answers the test sets; while held, puts wait.
class PacedReader : public POA_OpenRTM::InPortCdr {
 public:
  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrived;
    changed.notify_all();
    const int value = data.length() ? data[0] : 0;
    changed.wait(lock, [this] { return !held; });
    changed.wait(lock, [&] { return value != stalled; });
    // Samples 1..reverse, answered the newest first once all are in flight.
    if (value <= reverse)
      changed.wait(lock, [&] { return arrived >= reverse && answered == reverse - value; });
    const OpenRTM::PortStatus status = value == fullFor ? OpenRTM::BUFFER_FULL : answer;
    if (status == OpenRTM::PORT_OK) got.push_back(value);
    ++answered;
    changed.notify_all();
    return status;
  }
  // Waits until `n` puts have been answered (or have arrived, with `arrivedOnly`).
  bool waitFor(int n, bool arrivedOnly = false) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_until(lock, Clock::now() + std::chrono::seconds(30),
                              [&] { return (arrivedOnly ? arrived : answered) >= n; });
  }
  void hold(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    held = on;
    changed.notify_all();
  }
  void stall(int value) {
    std::lock_guard<std::mutex> lock(mutex);
    stalled = value;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  OpenRTM::PortStatus answer = OpenRTM::PORT_OK;
  int fullFor = -1;  // the sample answered BUFFER_FULL whatever `answer` is
  int reverse = 0;
  int stalled = -1;  // the sample whose put waits, as one whose segment was lost
  int arrived = 0, answered = 0;
  std::vector<int> got;  // the first octet of each sample taken
};

// Counts what the writer's listeners hear of the puts' outcomes.
class Outcomes : public RTC::ConnectorDataListener {
 public:
  void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_until(lock, Clock::now() + std::chrono::seconds(30),
                              [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

CORBA::ORB_ptr orb() {
  static CORBA::ORB_var orb = [] {
    int argc = 0;
    CORBA::ORB_var o = CORBA::ORB_init(argc, nullptr);
    CORBA::Object_var object = o->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    return o;
  }();
  return orb;
}

// Records "R<first octet>" (received) or "F<first octet>" (the reader was full), in order.
class Replies : public RTC::ConnectorDataListener {
 public:
  Replies(std::vector<std::string>& heard, std::mutex& mutex, char kind)
      : m_heard(heard), m_mutex(mutex), m_kind(kind) {}
  void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream& data) override {
    const auto* octets = static_cast<const unsigned char*>(data.bufPtr());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heard.push_back(m_kind + std::to_string(data.bufSize() ? octets[0] : 0));
  }

 private:
  std::vector<std::string>& m_heard;
  std::mutex& m_mutex;
  char m_kind;
};

struct Rig {
  explicit Rig(PublisherSettings::PushPolicy policy, unsigned long skip = 0,
               std::size_t queueLength = 2, std::size_t maxInFlight = 1) {
    CORBA::Object_var object = orb()->resolve_initial_references("RootPOA");
    poa = PortableServer::POA::_narrow(object);
    PortableServer::ObjectId_var id = poa->activate_object(&reader);
    CORBA::Object_var ref = poa->id_to_reference(id);
    OpenRTM::InPortCdr_var sink = OpenRTM::InPortCdr::_narrow(ref);
    RTC::PublisherSettings settings;
    settings.subscription = RTC::PublisherSettings::NEW;
    settings.pushPolicy = policy;
    settings.skipCount = skip;
    settings.queueLength = queueLength;
    settings.callTimeout = 0;
    settings.maxInFlight = maxInFlight;
    listeners->connectorData_[RTC::ON_RECEIVED].addListener(&received, false);
    listeners->connectorData_[RTC::ON_RECEIVER_FULL].addListener(&full, false);
    for (auto type : {RTC::ON_RECEIVED, RTC::ON_RECEIVER_FULL, RTC::ON_RECEIVER_TIMEOUT,
                      RTC::ON_RECEIVER_ERROR})
      listeners->connectorData_[type].addListener(&outcomes, false);
    publisher.reset(new RTC::CdrPublisher(
        sink, settings, "test", logger, [this] { ++lost; },
        RTC::ConnectorEvents(listeners, RTC::ConnectorInfo())));
    oid = id._retn();
  }
  ~Rig() {
    reader.hold(false);
    reader.stall(-1);
    publisher.reset();
    if (active) poa->deactivate_object(*oid);
    delete oid;
  }
  void deactivate() {
    poa->deactivate_object(*oid);
    active = false;
  }
  RTC::WriteStatus write(int value) {
    std::vector<unsigned char> sample{static_cast<unsigned char>(value), 0, 0, 0};
    return publisher->publish(sample);
  }
  // Writes `value` until a write says the reader is gone (30 s at most).
  RTC::WriteStatus writeUntilLost(int value) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    RTC::WriteStatus status = RTC::WRITE_OK;
    while (status != RTC::WRITE_CONNECTION_LOST && Clock::now() < deadline) {
      status = write(value);
      std::this_thread::yield();
    }
    return status;
  }

  RTC::Logger logger;
  Outcomes outcomes;
  std::mutex heardMutex;
  std::vector<std::string> heard;
  Replies received{heard, heardMutex, 'R'}, full{heard, heardMutex, 'F'};
  std::atomic<int> lost{0};
  std::shared_ptr<RTC::ConnectorListeners> listeners = std::make_shared<RTC::ConnectorListeners>();
  PacedReader reader;
  PortableServer::POA_var poa;
  PortableServer::ObjectId* oid = nullptr;
  bool active = true;
  std::unique_ptr<RTC::CdrPublisher> publisher;
};

struct HeldCase {
  const char* name;
  PublisherSettings::PushPolicy policy;
  std::vector<int> got;  // after 1 in flight, 2 queued beside it, 3 and 4 dropped
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class SlowReader : public ::testing::TestWithParam<HeldCase> {};

TEST_P(SlowReader, AFullQueueDropsTheNewestAndWriteSaysSo) {
  // A queue of three: the sample being put keeps its place until it is taken.
  Rig rig(GetParam().policy, 0, 3);
  rig.reader.hold(true);
  EXPECT_EQ(rig.write(1), RTC::WRITE_OK);
  ASSERT_TRUE(rig.reader.waitFor(1, true));  // 1 is being put
  EXPECT_EQ(rig.write(2), RTC::WRITE_OK);
  EXPECT_EQ(rig.write(3), RTC::WRITE_OK);
  EXPECT_EQ(rig.write(4), RTC::WRITE_TIMEOUT);  // no room: 4 is dropped, not 2
  EXPECT_EQ(rig.write(5), RTC::WRITE_TIMEOUT);
  rig.reader.hold(false);
  const int sent = static_cast<int>(GetParam().got.size());
  if (GetParam().policy == PublisherSettings::PUSH_FIFO) {
    // One sample a wake-up: a later write sends what is left.
    ASSERT_TRUE(rig.reader.waitFor(sent - 1));
    EXPECT_EQ(rig.write(6), RTC::WRITE_OK);
  }
  ASSERT_TRUE(rig.reader.waitFor(sent));
  std::lock_guard<std::mutex> lock(rig.reader.mutex);
  EXPECT_EQ(rig.reader.got, GetParam().got);
}

INSTANTIATE_TEST_SUITE_P(
    Publisher, SlowReader,
    ::testing::Values(HeldCase{"New", PublisherSettings::PUSH_NEW, {1, 3}},
                      HeldCase{"Fifo", PublisherSettings::PUSH_FIFO, {1, 2, 3}},
                      HeldCase{"All", PublisherSettings::PUSH_ALL, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

TEST(Publisher, AReaderOutOfRoomMakesWritesFailUntilAPutSucceeds) {
  Rig rig(PublisherSettings::PUSH_ALL);
  rig.reader.answer = OpenRTM::BUFFER_FULL;
  EXPECT_EQ(rig.write(1), RTC::WRITE_OK);  // queued; the reader then refuses it
  ASSERT_TRUE(rig.outcomes.waitFor(1));
  EXPECT_EQ(rig.write(2), RTC::WRITE_FULL);  // queued all the same, and 1 sent again
  ASSERT_TRUE(rig.outcomes.waitFor(2));
  {
    std::lock_guard<std::mutex> lock(rig.reader.mutex);
    rig.reader.answer = OpenRTM::PORT_OK;
  }
  // The last put failed still, and 1 and 2 fill the queue: 3 is dropped.
  EXPECT_EQ(rig.write(3), RTC::WRITE_FULL);
  ASSERT_TRUE(rig.outcomes.waitFor(4));  // 1 and 2, in order
  EXPECT_EQ(rig.write(4), RTC::WRITE_OK);
  ASSERT_TRUE(rig.outcomes.waitFor(5));
  std::lock_guard<std::mutex> lock(rig.reader.mutex);
  EXPECT_EQ(rig.reader.got, (std::vector<int>{1, 2, 4}));
}

TEST(Publisher, SkipSendsEveryNthSample) {
  Rig rig(PublisherSettings::PUSH_SKIP, 1);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(rig.write(i), RTC::WRITE_OK);
    if (i % 2 == 1) {
      ASSERT_TRUE(rig.reader.waitFor((i + 1) / 2));
    }
  }
  rig.write(7);
  ASSERT_TRUE(rig.reader.waitFor(4));
  std::lock_guard<std::mutex> lock(rig.reader.mutex);
  EXPECT_EQ(rig.reader.got, (std::vector<int>{1, 3, 5, 7}));
}

TEST(Publisher, ABurstOfWritesWakesEverySleepingPublisher) {
  // One write to each of many sleeping publishers, as a port's write to
  // many connections: the wake-ups are handed from thread to thread, and
  // none may be lost, also when publishers go while they are handed on.
  constexpr int kRigs = 16, kRounds = 20;
  std::vector<std::unique_ptr<Rig> > rigs;
  rigs.reserve(kRigs);
  for (int i = 0; i < kRigs; ++i) rigs.emplace_back(new Rig(PublisherSettings::PUSH_NEW));
  auto allIdle = [&] {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (auto& rig : rigs)
      while (rig && !rig->publisher->idle())
        if (Clock::now() > deadline) return false;
    return true;
  };
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_TRUE(allIdle());  // every write below has a thread to wake
    for (auto& rig : rigs) EXPECT_EQ(rig->write(round), RTC::WRITE_OK);
    for (auto& rig : rigs) ASSERT_TRUE(rig->reader.waitFor(round));
  }
  ASSERT_TRUE(allIdle());
  for (auto& rig : rigs) rig->write(kRounds + 1);
  for (int i = 0; i < kRigs; i += 2) rigs[i].reset();
  for (auto& rig : rigs) {
    if (rig) {
      EXPECT_TRUE(rig->reader.waitFor(kRounds + 1));
    }
  }
}

TEST(Publisher, AGoneReaderIsReportedAtTheNextWrite) {
  Rig rig(PublisherSettings::PUSH_NEW);
  rig.deactivate();
  EXPECT_EQ(rig.write(1), RTC::WRITE_OK);  // queued: the put finds the reader gone
  EXPECT_EQ(rig.writeUntilLost(2), RTC::WRITE_CONNECTION_LOST);
}

// max_in_flight 4: four puts at once, their replies in the reverse order,
// yet the listeners and later writes hear of them in the order written.
TEST(Pipelined, RepliesAreReportedInTheOrderOfTheSamples) {
  Rig rig(PublisherSettings::PUSH_ALL, 0, 8, 4);
  rig.reader.reverse = 4;  // none is answered until all four are in flight
  rig.reader.fullFor = 4;  // the newest is refused, and answered first
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(rig.write(i), RTC::WRITE_OK);
  ASSERT_TRUE(rig.outcomes.waitFor(4));
  {
    std::lock_guard<std::mutex> lock(rig.heardMutex);
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"R1", "R2", "R3", "F4"}));
  }
  EXPECT_EQ(rig.write(5), RTC::WRITE_FULL);  // the last put, in order, was refused
  std::lock_guard<std::mutex> lock(rig.reader.mutex);
  EXPECT_EQ(rig.reader.got, (std::vector<int>{3, 2, 1}));  // as answered
}

// A put held up (a lost segment waits for TCP's retransmission) holds up
// its own report, not the puts after it: far more of them are answered
// than there are sending threads, their reports wait for it (also the
// refusal of one, which later writes do not see yet), then all come in
// the order written.
TEST(Pipelined, AHeldUpPutHoldsUpItsReportNotThePutsAfterIt) {
  constexpr int kSamples = 12;
  Rig rig(PublisherSettings::PUSH_FIFO, 0, 16, 4);
  rig.reader.stall(1);
  rig.reader.fullFor = 5;
  for (int i = 1; i <= kSamples; ++i) EXPECT_EQ(rig.write(i), RTC::WRITE_OK);
  ASSERT_TRUE(rig.reader.waitFor(kSamples - 1));  // all but 1, on 3 free threads
  {
    std::lock_guard<std::mutex> lock(rig.heardMutex);
    EXPECT_TRUE(rig.heard.empty());
  }
  EXPECT_EQ(rig.write(kSamples + 1), RTC::WRITE_OK);  // 5's refusal waits behind 1
  ASSERT_TRUE(rig.reader.waitFor(kSamples));
  rig.reader.stall(-1);
  ASSERT_TRUE(rig.outcomes.waitFor(kSamples + 1));
  std::vector<std::string> inOrder;
  for (int i = 1; i <= kSamples + 1; ++i)
    inOrder.push_back((i == 5 ? "F" : "R") + std::to_string(i));
  {
    std::lock_guard<std::mutex> lock(rig.heardMutex);
    EXPECT_EQ(rig.heard, inOrder);
  }
  std::lock_guard<std::mutex> lock(rig.reader.mutex);
  ASSERT_FALSE(rig.reader.got.empty());
  EXPECT_EQ(rig.reader.got.back(), 1);  // answered last
}

TEST(Pipelined, AGoneReaderIsReportedOnceWithPutsInFlight) {
  Rig rig(PublisherSettings::PUSH_ALL, 0, 8, 4);
  rig.deactivate();
  for (int i = 1; i <= 8; ++i) rig.write(i);
  EXPECT_EQ(rig.writeUntilLost(9), RTC::WRITE_CONNECTION_LOST);
  rig.publisher.reset();  // every sending thread gone
  EXPECT_EQ(rig.lost, 1);
}

}  // namespace
