// Data ports: connections, the shared ring buffer behind an in-port, the
// isNew/read rules, and the buffer.* connection properties.
#include <gtest/gtest.h>
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/detail/PortLock.h>
#include <rtm/detail/SampleCopy.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One writer and one reader of TimedULong, connected on demand.
struct Link {
  RTC::TimedULong sent{};
  RTC::TimedULong got{};
  RTC::OutPort<RTC::TimedULong> out{"out", sent};
  RTC::InPort<RTC::TimedULong> in{"in", got};

  bool connect(const coil::Properties& props = coil::Properties()) {
    std::string error;
    bool ok = out.connect(in, props, error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  bool send(CORBA::ULong value) {
    sent.data = value;
    return out.write();
  }
  // The value read, or -1 when read() fails (got.data is then checked to
  // be untouched by the caller).
  long take() { return in.read() ? static_cast<long>(got.data) : -1; }
};

coil::Properties props(std::initializer_list<std::pair<const char*, const char*> > kv) {
  coil::Properties p;
  for (const auto& [k, v] : kv) p.setProperty(k, v);
  return p;
}

TEST(Ports, NothingFlowsWithoutAConnection) {
  Link link;
  link.got.data = 99;
  EXPECT_FALSE(link.send(1));
  EXPECT_FALSE(link.in.isNew());
  EXPECT_FALSE(link.in.read());
  EXPECT_EQ(link.got.data, 99u);
  EXPECT_EQ(link.out.connectionCount(), 0);
}

TEST(Ports, FifoThenOverwriteOldestThenReadBack) {
  Link link;
  link.got.data = 99;
  ASSERT_TRUE(link.connect());
  EXPECT_FALSE(link.in.isNew());
  EXPECT_FALSE(link.in.read()) << "no data has arrived yet";
  EXPECT_EQ(link.got.data, 99u);

  for (CORBA::ULong v = 1; v <= 3; ++v) EXPECT_TRUE(link.send(v));
  EXPECT_TRUE(link.in.isNew());
  EXPECT_EQ(link.take(), 1);
  EXPECT_EQ(link.take(), 2);
  EXPECT_EQ(link.take(), 3);
  EXPECT_FALSE(link.in.isNew());
  EXPECT_EQ(link.take(), 3) << "an empty buffer reads back the last sample";

  // Default length 8: ten more samples drop the two oldest.
  for (CORBA::ULong v = 11; v <= 20; ++v) EXPECT_TRUE(link.send(v));
  for (long v = 13; v <= 20; ++v) EXPECT_EQ(link.take(), v);
  EXPECT_FALSE(link.in.isNew());
  EXPECT_EQ(link.take(), 20);
}

TEST(Ports, BufferPropertiesWithOrWithoutDataportPrefix) {
  for (const char* prefix : {"", "dataport."}) {
    SCOPED_TRACE(prefix);
    const std::string p(prefix);
    {
      Link link;  // length 3, overwrite
      ASSERT_TRUE(link.connect(props({{(p + "buffer.length").c_str(), "3"}})));
      for (CORBA::ULong v = 1; v <= 5; ++v) EXPECT_TRUE(link.send(v));
      EXPECT_EQ(link.take(), 3);
    }
    {
      Link link;  // length 2, a full buffer refuses the new sample
      ASSERT_TRUE(link.connect(props({{(p + "buffer.length").c_str(), "2"},
                                      {(p + "buffer.write.full_policy").c_str(), "do_nothing"}})));
      EXPECT_TRUE(link.send(1));
      EXPECT_TRUE(link.send(2));
      EXPECT_FALSE(link.send(3));
      EXPECT_EQ(link.take(), 1);
      EXPECT_EQ(link.take(), 2);
      EXPECT_FALSE(link.in.isNew());
    }
    {
      Link link;  // no read-back: an empty buffer reads nothing
      ASSERT_TRUE(link.connect(props({{(p + "buffer.read.empty_policy").c_str(), "do_nothing"}})));
      EXPECT_TRUE(link.send(5));
      EXPECT_EQ(link.take(), 5);
      link.got.data = 99;
      EXPECT_FALSE(link.in.read());
      EXPECT_EQ(link.got.data, 99u);
    }
  }
}

// A host's own feed into an in-port (attached without shaping the buffer)
// makes the port readable, and a real connection made after it still sets
// the buffer's length and policy. newest() gives the last sample written,
// read or not.
TEST(Ports, AFeedThatDoesNotShapeTheBufferLeavesItToTheConnections) {
  Link link;
  const auto& buffer = link.in.sharedBuffer();
  RTC::TimedULong sample{};
  EXPECT_FALSE(buffer->newest(sample));
  buffer->attach(RTC::BufferPolicy(), false);
  sample.data = 7;
  ASSERT_EQ(buffer->write(sample, RTC::FULL_OVERWRITE, 0), RTC::BUFFER_OK);
  EXPECT_TRUE(link.in.isNew());
  EXPECT_EQ(link.take(), 7);

  ASSERT_TRUE(link.connect(props({{"buffer.length", "3"}})));
  EXPECT_EQ(buffer->length(), 3u);
  for (CORBA::ULong v = 1; v <= 5; ++v) EXPECT_TRUE(link.send(v));
  EXPECT_TRUE(buffer->newest(sample));
  EXPECT_EQ(sample.data, 5u);
  EXPECT_EQ(link.take(), 3);
  EXPECT_EQ(link.take(), 4);
  EXPECT_EQ(link.take(), 5);
  EXPECT_TRUE(buffer->newest(sample));
  EXPECT_EQ(sample.data, 5u) << "the newest sample, after every one was read";

  buffer->detach(false);
  EXPECT_EQ(link.in.connectionCount(), 1);
}

TEST(Ports, BadConnectionsAreRefusedWithAMessage) {
  const std::pair<const char*, const char*> bad[] = {
      {"buffer.length", "zero"},
      {"buffer.length", "0"},
      {"buffer.length", "-4"},
      {"dataport.buffer.write.full_policy", "sometimes"},
      {"buffer.read.empty_policy", "wait"},
      {"buffer.write.timeout", "soon"},
  };
  for (const auto& [key, value] : bad) {
    Link link;
    std::string error;
    EXPECT_FALSE(link.out.connect(link.in, props({{key, value}}), error)) << key << "=" << value;
    const std::string bareKey = std::string(key).substr(std::string(key).find("buffer."));
    EXPECT_NE(error.find(bareKey), std::string::npos) << error;
    EXPECT_NE(error.find(value), std::string::npos) << error;
    EXPECT_EQ(link.out.connectionCount(), 0);
    EXPECT_EQ(link.in.connectionCount(), 0);
  }

  RTC::TimedString text;
  RTC::InPort<RTC::TimedString> textIn("text", text);
  Link link;
  std::string error;
  EXPECT_FALSE(link.out.connect(textIn, coil::Properties(), error));
  EXPECT_NE(error.find("IDL:RTC/TimedString:1.0"), std::string::npos) << error;
  EXPECT_NE(error.find("IDL:RTC/TimedULong:1.0"), std::string::npos) << error;
}

TEST(Ports, WriteSucceedsOnlyIfEveryConnectionTookTheSample) {
  RTC::TimedULong sent{}, a{}, b{};
  RTC::OutPort<RTC::TimedULong> out("out", sent);
  RTC::InPort<RTC::TimedULong> inA("a", a), inB("b", b);
  std::string error;
  ASSERT_TRUE(out.connect(inA, coil::Properties(), error)) << error;
  ASSERT_TRUE(out.connect(
      inB, props({{"buffer.length", "1"}, {"buffer.write.full_policy", "do_nothing"}}), error))
      << error;
  sent.data = 1;
  EXPECT_TRUE(out.write());
  sent.data = 2;
  EXPECT_FALSE(out.write()) << "b is full";
  ASSERT_TRUE(inA.read() && inA.read());
  EXPECT_EQ(a.data, 2u) << "a still got the second sample";
  ASSERT_TRUE(inB.read());
  EXPECT_EQ(b.data, 1u);
  EXPECT_EQ(out.connectionCount(), 2) << "a full reader keeps its connection";
}

TEST(Ports, WritersShareTheReadersBuffer) {
  RTC::TimedULong x{}, y{}, got{};
  RTC::OutPort<RTC::TimedULong> outX("x", x), outY("y", y);
  RTC::InPort<RTC::TimedULong> in("in", got);
  std::string error;
  ASSERT_TRUE(outX.connect(in, coil::Properties(), error));
  ASSERT_TRUE(outY.connect(in, coil::Properties(), error));
  x.data = 1;
  outX.write();
  y.data = 2;
  outY.write();
  x.data = 3;
  outX.write();
  for (CORBA::ULong v : {1u, 2u, 3u}) {
    ASSERT_TRUE(in.read());
    EXPECT_EQ(got.data, v);
  }
  EXPECT_EQ(in.connectionCount(), 2);
}

TEST(Ports, ADestroyedReaderDropsItsConnection) {
  RTC::TimedDoubleSeq sent, got;
  sent.data.length(11);
  RTC::OutPort<RTC::TimedDoubleSeq> out("u", sent);
  auto in = std::make_unique<RTC::InPort<RTC::TimedDoubleSeq> >("u", got);
  std::string error;
  ASSERT_TRUE(out.connect(*in, coil::Properties(), error));
  EXPECT_TRUE(out.write());
  in.reset();
  EXPECT_FALSE(out.write());
  EXPECT_EQ(out.connectionCount(), 0);
  EXPECT_FALSE(out.write());
}

TEST(Ports, AReaderGoneFirstLeavesNoConnection) {
  RTC::TimedULong sent{}, got{};
  RTC::InPort<RTC::TimedULong> in("in", got);
  {
    RTC::OutPort<RTC::TimedULong> out("out", sent);
    std::string error;
    ASSERT_TRUE(out.connect(in, coil::Properties(), error));
    EXPECT_EQ(in.connectionCount(), 1);
  }
  EXPECT_EQ(in.connectionCount(), 0);
  EXPECT_FALSE(in.isNew());
  EXPECT_FALSE(in.read());
}

TEST(Ports, SequencesArriveWholeAcrossThreads) {
  // A blocking writer on another thread and a reader here: every sample
  // arrives once, in order, with all its elements.
  RTC::TimedDoubleSeq sent, got;
  RTC::OutPort<RTC::TimedDoubleSeq> out("u", sent);
  auto in = std::make_unique<RTC::InPort<RTC::TimedDoubleSeq> >("u", got);
  std::string error;
  ASSERT_TRUE(out.connect(*in,
                          props({{"buffer.length", "4"},
                                 {"buffer.write.full_policy", "block"},
                                 {"buffer.write.timeout", "60"}}),
                          error))
      << error;
  const int kSamples = 2000;
  std::atomic<int> failedWrites(0);
  std::thread writer([&] {
    for (int i = 0; i < kSamples; ++i) {
      sent.data.length(1 + i % 11);
      for (CORBA::ULong k = 0; k < sent.data.length(); ++k) sent.data[k] = i + 0.001 * k;
      if (!out.write()) ++failedWrites;
    }
  });
  int next = 0;
  bool intact = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (intact && next < kSamples && std::chrono::steady_clock::now() < deadline) {
    if (!in->isNew()) {
      std::this_thread::yield();
      continue;
    }
    intact = in->read() && got.data.length() == static_cast<CORBA::ULong>(1 + next % 11);
    for (CORBA::ULong k = 0; intact && k < got.data.length(); ++k)
      intact = got.data[k] == next + 0.001 * k;
    if (intact) ++next;
  }
  in.reset();  // a writer still blocked, after a failure, gives up at once
  writer.join();
  EXPECT_TRUE(intact) << "sample " << next << " arrived damaged or out of order";
  EXPECT_EQ(next, kSamples);
  EXPECT_EQ(failedWrites, 0);
}

TEST(Ports, TheProfilesSampleIsTheOneWrittenLastConnectedOrNot) {
  Link link;
  CORBA::Any any;
  const RTC::TimedULong* shown = nullptr;
  link.out.lastSample(any);
  ASSERT_TRUE(any >>= shown);
  EXPECT_EQ(shown->data, 0u);
  EXPECT_FALSE(link.send(3));  // no connection: false, and still the sample shown
  link.sent.data = 4;          // changed, not written: not shown
  link.out.lastSample(any);
  ASSERT_TRUE(any >>= shown);
  EXPECT_EQ(shown->data, 3u);
}

// Connected in process, the port reads its last sample back from the
// reader's buffer; each way the buffer lets that slot go must leave the
// profile showing the port's own last write.
TEST(Ports, TheProfilesSampleSurvivesWhatTheReadersBufferDoes) {
  RTC::TimedULong sentA{}, sentB{}, got{};
  RTC::OutPort<RTC::TimedULong> a("a", sentA), b("b", sentB);
  auto in = std::make_unique<RTC::InPort<RTC::TimedULong> >("in", got);
  auto shown = [](RTC::OutPort<RTC::TimedULong>& port) {
    CORBA::Any any;
    const RTC::TimedULong* last = nullptr;
    port.lastSample(any);
    return (any >>= last) ? static_cast<long>(last->data) : -1L;
  };
  auto write = [](RTC::OutPort<RTC::TimedULong>& port, RTC::TimedULong& var, CORBA::ULong v) {
    var.data = v;
    return port.write();
  };
  std::string error, idA, idB;
  ASSERT_TRUE(a.connect(*in, props({{"buffer.length", "1"}}), error, &idA)) << error;
  ASSERT_TRUE(b.connect(*in, props({{"buffer.length", "1"}}), error, &idB)) << error;

  EXPECT_TRUE(write(a, sentA, 1));
  EXPECT_EQ(shown(a), 1);
  sentA.data = 50;  // changed, not written
  EXPECT_EQ(shown(a), 1);
  ASSERT_TRUE(in->read());
  EXPECT_EQ(shown(a), 1) << "read, still in its slot";
  EXPECT_TRUE(write(b, sentB, 2));  // overwrites a's slot
  EXPECT_EQ(shown(a), 1);
  EXPECT_EQ(shown(b), 2);
  for (CORBA::ULong v = 3; v <= 6; v += 2) {  // taking turns
    write(a, sentA, v);
    write(b, sentB, v + 1);
    EXPECT_EQ(shown(a), static_cast<long>(v));
    EXPECT_EQ(shown(b), static_cast<long>(v + 1));
  }
  // A sample the buffer screens out is still the one written.
  in->sharedBuffer()->setScreen([](const RTC::TimedULong& s) { return s.data != 9; });
  write(a, sentA, 9);
  EXPECT_EQ(shown(a), 9);
  in->sharedBuffer()->setScreen(nullptr);
  write(a, sentA, 10);
  ASSERT_TRUE(a.disconnect(idA));
  EXPECT_EQ(shown(a), 10) << "its connection gone";
  write(b, sentB, 11);
  in.reset();  // the reader gone: the write finds its buffer closed
  EXPECT_FALSE(write(b, sentB, 12));
  EXPECT_EQ(shown(b), 12);
  EXPECT_EQ(shown(a), 10);
}

// Profiles asked for while two writers share the reader's one-slot buffer
// (each write moves the other's kept sample out of the slot) and the
// reader takes samples: each profile shows its port's own writes, in order.
TEST(Ports, AProfileReadAcrossThreadsShowsItsOwnPortsWritesInOrder) {
  RTC::TimedULong sentA{}, sentB{}, got{};
  RTC::OutPort<RTC::TimedULong> a("a", sentA), b("b", sentB);
  RTC::InPort<RTC::TimedULong> in("in", got);
  std::string error;
  ASSERT_TRUE(a.connect(in, props({{"buffer.length", "1"}}), error)) << error;
  ASSERT_TRUE(b.connect(in, props({{"buffer.length", "1"}}), error)) << error;
  const CORBA::ULong kWrites = 20000;
  std::atomic<bool> done{false};
  auto writer = [&](RTC::OutPort<RTC::TimedULong>& port, RTC::TimedULong& var, CORBA::ULong base) {
    for (CORBA::ULong v = 1; v <= kWrites; ++v) {
      var.data = base + v;
      port.write();
    }
  };
  std::thread wa(writer, std::ref(a), std::ref(sentA), 0u);
  std::thread wb(writer, std::ref(b), std::ref(sentB), 1000000u);
  std::thread reader([&] {
    while (!done) {
      if (in.isNew()) in.read();
    }
  });
  bool ordered = true;
  CORBA::ULong lastA = 0, lastB = 0;  // 0: the bound variable, before a write
  for (int i = 0; i < 2000 && ordered; ++i) {
    CORBA::Any anyA, anyB;
    const RTC::TimedULong *shownA = nullptr, *shownB = nullptr;
    a.lastSample(anyA);
    b.lastSample(anyB);
    ordered = (anyA >>= shownA) && (anyB >>= shownB) && shownA->data >= lastA &&
              shownA->data <= kWrites && shownB->data >= lastB &&
              (shownB->data == 0 || shownB->data > 1000000);
    if (ordered) {
      lastA = shownA->data;
      lastB = shownB->data;
    }
  }
  wa.join();
  wb.join();
  done = true;
  reader.join();
  EXPECT_TRUE(ordered) << "a showed " << lastA << ", b " << lastB;
  CORBA::Any any;
  const RTC::TimedULong* shown = nullptr;
  a.lastSample(any);
  ASSERT_TRUE(any >>= shown);
  EXPECT_EQ(shown->data, kWrites);
  b.lastSample(any);
  ASSERT_TRUE(any >>= shown);
  EXPECT_EQ(shown->data, 1000000 + kWrites);
}

// The ports copy a Timed*Seq's elements in one block into the capacity the
// target has; the result must be the assignment's in every case.
struct Stamped {
  RTC::Time tm;
  RTC::TimedDoubleSeq::_data_seq data;
  double extra;  // a member more: not the plain kind
};
static_assert(RTC::detail::IsPlainTimedSeq<RTC::TimedDoubleSeq>::value, "copied in one block");
static_assert(RTC::detail::IsPlainTimedSeq<RTC::TimedLongSeq>::value, "copied in one block");
static_assert(!RTC::detail::IsPlainTimedSeq<Stamped>::value, "assigned: it has a member more");
static_assert(!RTC::detail::IsPlainTimedSeq<RTC::TimedString>::value, "assigned");
static_assert(!RTC::detail::IsPlainTimedSeq<RTC::TimedULong>::value, "assigned");

TEST(Ports, ASampleCopyIsTheAssignments) {
  struct Case {
    CORBA::ULong from, toLength, toCapacity;
  };
  const Case cases[] = {{11, 11, 11}, {5, 11, 11}, {11, 5, 5}, {11, 0, 0}, {0, 11, 11}, {3, 2, 20}};
  for (const Case& c : cases) {
    RTC::TimedDoubleSeq from, to, expected;
    from.tm.sec = 7;
    from.tm.nsec = 9;
    from.data.length(c.from);
    for (CORBA::ULong i = 0; i < c.from; ++i) from.data[i] = 0.5 + i;
    to.data = RTC::TimedDoubleSeq::_data_seq(c.toCapacity);
    to.data.length(c.toLength);
    for (CORBA::ULong i = 0; i < c.toLength; ++i) to.data[i] = -1.0;
    expected = from;
    RTC::copySample(to, from);
    EXPECT_EQ(to.tm.sec, 7u);
    EXPECT_EQ(to.tm.nsec, 9u);
    ASSERT_EQ(to.data.length(), expected.data.length()) << c.from << " into " << c.toLength;
    for (CORBA::ULong i = 0; i < c.from; ++i) EXPECT_EQ(to.data[i], expected.data[i]);
  }
}

// Writes take no lock of the port: connections made and dropped (and
// readers destroyed while connected) while two threads write one port must
// never let a write reach a freed connection (run under TSan and ASan),
// and every sample read arrives whole.
TEST(Ports, ConnectionsComeAndGoWhileThreadsWrite) {
  RTC::TimedDoubleSeq sent;
  RTC::OutPort<RTC::TimedDoubleSeq> out("u", sent);
  RTC::TimedDoubleSeq kept;
  RTC::InPort<RTC::TimedDoubleSeq> steady("u", kept);
  std::string error;
  ASSERT_TRUE(out.connect(steady, props({{"buffer.length", "2"}}), error)) << error;
  std::atomic<bool> done{false};
  auto writer = [&](double base) {
    RTC::TimedDoubleSeq mine;
    for (int i = 0; !done; ++i) {
      mine.data.length(1 + i % 11);
      for (CORBA::ULong k = 0; k < mine.data.length(); ++k) mine.data[k] = base + i + k;
      out.write(mine);
    }
  };
  std::thread w1(writer, 0.0), w2(writer, 0.5);
  bool whole = true;
  auto intact = [](const RTC::TimedDoubleSeq& s) {
    for (CORBA::ULong k = 1; k < s.data.length(); ++k)
      if (s.data[k] != s.data[0] + k) return false;
    return true;
  };
  for (int round = 0; round < 300 && whole; ++round) {
    RTC::TimedDoubleSeq got;
    auto in = std::make_unique<RTC::InPort<RTC::TimedDoubleSeq> >("v", got);
    std::string id;
    ASSERT_TRUE(out.connect(*in, coil::Properties(), error, &id)) << error;
    while (!in->isNew()) std::this_thread::yield();
    whole = in->read() && intact(got);
    if (round % 2 == 0) {
      EXPECT_TRUE(out.disconnect(id));
    }
    in.reset();  // odd rounds: a write finds the reader gone and drops it
    CORBA::Any any;
    out.lastSample(any);
    if (steady.isNew()) whole = whole && steady.read() && intact(kept);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.connectionCount() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  done = true;
  w1.join();
  w2.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(out.connectionCount(), 1);
  ASSERT_TRUE(steady.read());
  EXPECT_TRUE(intact(kept));
}

// The ports' lock under contention: more threads than a machine under
// load runs at once, so that holders are preempted and waiters sleep.
TEST(Ports, ThePortLockExcludesAndWakesEveryWaiter) {
  RTC::PortLock lock;
  long counter = 0;
  const int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<RTC::PortLock> held(lock);
        const long seen = counter;
        if (i % 1000 == 0) std::this_thread::yield();  // held across a reschedule
        counter = seen + 1;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

// Remote connections of one port share the write's encoding, one per byte
// order: the same octets reach every connection of that order.
class RecordingPublisher : public RTC::SamplePublisher {
 public:
  explicit RecordingPublisher(std::vector<const std::vector<unsigned char>*>& seen)
      : m_seen(seen) {}
  RTC::WriteStatus publish(std::vector<unsigned char>& sample) override {
    m_seen.push_back(&sample);
    octets = sample;
    return RTC::WRITE_OK;
  }
  RTC::WriteStatus publishShared(const std::vector<unsigned char>& sample,
                                 std::vector<unsigned char>&) override {
    m_seen.push_back(&sample);
    octets = sample;
    return RTC::WRITE_OK;
  }
  std::vector<unsigned char> octets;

 private:
  std::vector<const std::vector<unsigned char>*>& m_seen;
};

TEST(Ports, AWriteEncodesOnceForAllRemoteConnectionsOfEachByteOrder) {
  RTC::TimedDoubleSeq value;
  RTC::OutPort<RTC::TimedDoubleSeq> out("out", value);
  std::vector<const std::vector<unsigned char>*> seen;
  std::vector<RecordingPublisher*> publishers;
  const bool orders[] = {true, false, true, false, true};
  for (const bool little : orders) {
    RTC::PortConnection connection = out.makeConnection(coil::Properties(), "peer");
    connection.littleEndian = little;
    publishers.push_back(new RecordingPublisher(seen));
    out.addRemoteConnector(connection, std::unique_ptr<RTC::SamplePublisher>(publishers.back()));
  }
  value.tm.sec = 7;
  value.data.length(3);
  for (CORBA::ULong i = 0; i < 3; ++i) value.data[i] = 0.5 + i;
  ASSERT_TRUE(out.write());

  std::vector<std::vector<unsigned char> > expected;
  for (const bool little : {false, true}) {
    cdrMemoryStream stream(0, true);
    RTC::encodeCdr(value, little, stream);
    const unsigned char* bytes = static_cast<const unsigned char*>(stream.bufPtr());
    expected.emplace_back(bytes, bytes + stream.bufSize());
  }
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(publishers[i]->octets, expected[orders[i] ? 1 : 0]);
    EXPECT_EQ(seen[i], seen[orders[i] ? 0 : 1]) << "encoded again for this connection";
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(expected[0], expected[1]);
}

}  // namespace
