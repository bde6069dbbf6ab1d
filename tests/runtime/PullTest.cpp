// Pull connections in process: each read() takes one sample from the
// writer's buffer, by that buffer's read policy; write() stores and is
// true whatever the buffer said; isNew() is always false.
#include <gtest/gtest.h>
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/ConnectorListener.h>
#include <rtm/InPort.h>
#include <rtm/OutPort.h>

#include <string>
#include <vector>

namespace {

// Joins an OutPort and an InPort in one process by a pull connection, then checks what successive
// reads return and which listeners hear of them. PullPair connects on construction and reduces the
// traffic to plain numbers: send() stores a value through the writer, and take() returns one or
// -1. The parameterised test runs the same two writes under several buffer policies, and the last
// test follows the events of an empty read and of a disconnect.
struct PullPair {
  // Declared before the ports, which are bound to these variables when they are constructed.
  RTC::TimedLong sent{}, got{};
  RTC::OutPort<RTC::TimedLong> out{"out", sent};
  RTC::InPort<RTC::TimedLong> in{"in", got};
  std::string id;

  explicit PullPair(const std::vector<std::pair<const char*, const char*> >& extra = {}) {
    coil::Properties properties;
    properties.setProperty("dataport.dataflow_type", "pull");
    // Applied after the dataflow type, so a case can add buffer settings or override that entry.
    for (const auto& kv : extra) properties.setProperty(kv.first, kv.second);
    std::string error;
    // connect also fills id, which is needed later to disconnect.
    EXPECT_TRUE(out.connect(in, properties, error, &id)) << error;
  }
  bool send(long value) {
    sent.data = value;
    return out.write();
  }
  // The value read, or -1 when read() is false.
  long take() { return in.read() ? static_cast<long>(got.data) : -1; }
};

struct PolicyCase {
  const char* name;
  std::vector<std::pair<const char*, const char*> > properties;
  // The length of each list sets how many reads are made, so an empty one skips that stage.
  std::vector<long> beforeAnyWrite, afterOneAndTwo;  // what successive reads give
};
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class PullRead : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PullRead, FollowsTheWritersBufferPolicy) {
  PullPair p(GetParam().properties);
  std::vector<long> reads;
  for (std::size_t i = 0; i < GetParam().beforeAnyWrite.size(); ++i) reads.push_back(p.take());
  EXPECT_EQ(reads, GetParam().beforeAnyWrite);
  EXPECT_TRUE(p.send(1));
  EXPECT_TRUE(p.send(2));
  EXPECT_FALSE(p.in.isNew()) << "nothing waits on a pull connection";
  reads.clear();
  for (std::size_t i = 0; i < GetParam().afterOneAndTwo.size(); ++i) reads.push_back(p.take());
  EXPECT_EQ(reads, GetParam().afterOneAndTwo);
}

// After writing 1 and 2, the default policy repeats the last value once the buffer is drained: 1,
// 2, 2, 2. With do_nothing, or block after its timeout, the third read fails and gives -1. With a
// length of 1 the 2 is not stored, so both reads give 1.
INSTANTIATE_TEST_SUITE_P(
    Pull, PullRead,
    ::testing::Values(
        PolicyCase{"Readback", {}, {-1, -1}, {1, 2, 2, 2}},
        PolicyCase{
            "DoNothing", {{"dataport.buffer.read.empty_policy", "do_nothing"}}, {-1}, {1, 2, -1}},
        PolicyCase{"BlockTimesOut",
                   {{"dataport.outport.buffer.read.empty_policy", "block"},
                    {"dataport.outport.buffer.read.timeout", "0.01"}},
                   {-1},
                   {1, 2, -1}},
        // A full buffer that keeps what it has: write() is true all the same.
        PolicyCase{
            "FullKeepsTheOldest",
            {{"dataport.buffer.length", "1"}, {"dataport.buffer.write.full_policy", "do_nothing"}},
            {},
            {1, 1}}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

struct Events : RTC::ConnectorListener {
  Events(std::vector<std::string>& log, const char* tag) : log(log), tag(tag) {}
  void operator()(const RTC::ConnectorInfo&) override { log.push_back(tag); }
  // A reference, so the log must outlive the listener; the test below declares its log before the
  // ports.
  std::vector<std::string>& log;
  std::string tag;
};

TEST(Pull, AnEmptyReadIsHeardOnBothEndsAndADisconnectEndsTheReads) {
  std::vector<std::string> log;
  PullPair p(std::vector<std::pair<const char*, const char*> >{
      {"dataport.buffer.read.empty_policy", "do_nothing"}});
  p.out.addConnectorListener(RTC::ON_BUFFER_EMPTY, new Events(log, "writer ON_BUFFER_EMPTY"));
  p.out.addConnectorListener(RTC::ON_SENDER_EMPTY, new Events(log, "writer ON_SENDER_EMPTY"));
  p.in.addConnectorListener(RTC::ON_SENDER_EMPTY, new Events(log, "reader ON_SENDER_EMPTY"));
  p.in.addConnectorListener(RTC::ON_DISCONNECT, new Events(log, "reader ON_DISCONNECT"));
  EXPECT_EQ(p.take(), -1);
  EXPECT_EQ(log, (std::vector<std::string>{"writer ON_BUFFER_EMPTY", "writer ON_SENDER_EMPTY",
                                           "reader ON_SENDER_EMPTY"}));
  EXPECT_EQ(p.in.connectionCount(), 1);
  ASSERT_TRUE(p.out.disconnect(p.id));
  // Cleared after the disconnect, so the ON_DISCONNECT expected below has to be logged later than
  // this point.
  log.clear();
  p.send(5);
  EXPECT_EQ(p.take(), -1);
  EXPECT_EQ(log, (std::vector<std::string>{"reader ON_DISCONNECT"}));
  EXPECT_EQ(p.in.connectionCount(), 0);
}

}  // namespace
