// Connector listeners on in-process connections: the lists' rules (order,
// ownership, refusals), what a listener is told, and the events of the
// buffer's outcomes.
#include <gtest/gtest.h>
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/ConnectorListener.h>
#include <rtm/InPort.h>
#include <rtm/OutPort.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Writes each sample to a log shared by several listeners, so the log shows their order as well as
// the data. The log and the counter are held by reference and pointer, and must outlive the
// listener and any port that owns it.
struct Heard : RTC::ConnectorDataListenerT<RTC::TimedLong> {
  Heard(Log& log, std::string tag, int* deleted = nullptr)
      : log(log), tag(std::move(tag)), deleted(deleted) {}
  ~Heard() override {
    if (deleted) ++*deleted;
  }
  void operator()(const RTC::ConnectorInfo& info, const RTC::TimedLong& data) override {
    log.push_back(tag + " " + std::to_string(data.data));
    // Kept as a copy, so a test can look at the connection after the call has returned.
    lastInfo = info;
  }
  Log& log;
  std::string tag;
  int* deleted;
  RTC::ConnectorInfo lastInfo;
};

struct Told : RTC::ConnectorListener {
  Told(Log& log, std::string tag) : log(log), tag(std::move(tag)) {}
  void operator()(const RTC::ConnectorInfo& info) override { log.push_back(tag + " " + info.id); }
  Log& log;
  std::string tag;
};

// The two ports are bound to sent and got, which are declared first so that they exist before the
// ports and outlast them.
struct Pair {
  RTC::TimedLong sent{}, got{};
  RTC::OutPort<RTC::TimedLong> out{"out", sent};
  RTC::InPort<RTC::TimedLong> in{"in", got};
  std::string id;

  void connect(const coil::Properties& properties = coil::Properties()) {
    std::string error;
    // The connection's id is written to the member, where tests use it to disconnect and to check
    // what listeners were told.
    ASSERT_TRUE(out.connect(in, properties, error, &id)) << error;
  }
  bool send(long value) {
    // The port takes its sample from the bound variable, so that has to be set before write().
    sent.data = value;
    return out.write();
  }
};

TEST(Listeners, NamesAndValuesAreTheMiddlewares) {
  EXPECT_STREQ(RTC::ConnectorDataListener::toString(RTC::ON_BUFFER_WRITE), "ON_BUFFER_WRITE");
  EXPECT_STREQ(RTC::ConnectorDataListener::toString(RTC::ON_RECEIVER_ERROR), "ON_RECEIVER_ERROR");
  EXPECT_EQ(RTC::ON_SEND, 5);
  // The count is one past the last value: data events run from 0 to 9 and connector events from 0
  // to 6. A value outside the range, the count itself or -1, has an empty name.
  EXPECT_EQ(RTC::CONNECTOR_DATA_LISTENER_NUM, 10);
  EXPECT_STREQ(RTC::ConnectorListener::toString(RTC::ON_CONNECT), "ON_CONNECT");
  EXPECT_EQ(RTC::ON_DISCONNECT, 6);
  EXPECT_EQ(RTC::CONNECTOR_LISTENER_NUM, 7);
  EXPECT_STREQ(RTC::ConnectorDataListener::toString(RTC::CONNECTOR_DATA_LISTENER_NUM), "");
  EXPECT_STREQ(RTC::ConnectorListener::toString(static_cast<RTC::ConnectorListenerType>(-1)), "");
}

TEST(Listeners, CalledInOrderAddedAlsoOnConnectionsMadeBeforeAndOwnedByThePort) {
  Log log;
  int deleted = 0;
  {
    Pair p;
    p.connect();  // before the listeners: they apply all the same
    auto* first = new Heard(log, "first", &deleted);
    p.out.addConnectorDataListener(RTC::ON_SEND, first);
    p.out.addConnectorDataListener(RTC::ON_SEND, new Heard(log, "second", &deleted));
    // Declared after the pair, this listener is destroyed before the port. It must therefore leave
    // the port's list before the block ends, and the false keeps the port from deleting an object
    // on the stack.
    Heard kept(log, "kept");
    p.out.addConnectorDataListener(RTC::ON_SEND, &kept, false);
    ASSERT_TRUE(p.send(7));
    EXPECT_EQ(log, (Log{"first 7", "second 7", "kept 7"}));

    p.out.removeConnectorDataListener(RTC::ON_SEND, first);  // deleted: the port owned it
    EXPECT_EQ(deleted, 1);
    p.out.removeConnectorDataListener(RTC::ON_SEND, &kept);  // not deleted
    log.clear();
    ASSERT_TRUE(p.send(8));
    EXPECT_EQ(log, (Log{"second 8"}));
  }
  // One deletion came from the removal of the first listener and one from the port's end. The kept
  // listener has no counter.
  EXPECT_EQ(deleted, 2);  // the rest went with the port
}

TEST(Listeners, RefusedOnesAreDeletedWhenThePortWasToOwnThem) {
  Log log;
  int deleted = 0;
  Pair p;
  // Type 12 lies outside 0 to 9. The caller has already given the listener away, so the port must
  // delete it even though it never enters a list.
  p.out.addConnectorDataListener(static_cast<RTC::ConnectorDataListenerType>(12),
                                 new Heard(log, "x", &deleted));
  EXPECT_EQ(deleted, 1);
  // Adding from within a listener of the same list would wait on itself.
  struct AddsAnother : RTC::ConnectorDataListenerT<RTC::TimedLong> {
    AddsAnother(RTC::OutPort<RTC::TimedLong>& port, Log& log, int& deleted)
        : port(port), log(log), deleted(deleted) {}
    void operator()(const RTC::ConnectorInfo&, const RTC::TimedLong&) override {
      // The refused inner listener is deleted on the spot, which adds one to the count for each
      // sample sent.
      port.addConnectorDataListener(RTC::ON_SEND, new Heard(log, "inner", &deleted));
      // This is refused as well. If it were carried out, the port would delete the very object
      // whose call is still running.
      port.removeConnectorDataListener(RTC::ON_SEND, this);
    }
    RTC::OutPort<RTC::TimedLong>& port;
    Log& log;
    int& deleted;
  };
  p.out.addConnectorDataListener(RTC::ON_SEND, new AddsAnother(p.out, log, deleted));
  p.connect();
  EXPECT_TRUE(p.send(1));
  EXPECT_TRUE(p.send(2));
  // One deletion for the bad type and one for each of the two samples. Had the listener managed to
  // remove itself, the second sample would have added nothing and the count would be 2.
  EXPECT_EQ(deleted, 3);
  EXPECT_TRUE(log.empty());
}

TEST(Listeners, AreToldTheConnectionAndADecodedCopy) {
  Log log;
  Pair p;
  auto* heard = new Heard(log, "reader");
  p.in.addConnectorDataListener(RTC::ON_RECEIVED, heard);
  // The lambda is called on the spot and only builds the properties. Both keys carry the prefix
  // "dataport.", which is gone from the properties the listener is told.
  p.connect([] {
    coil::Properties properties;
    properties.setProperty("dataport.subscription_type", "flush");
    properties.setProperty("dataport.serializer.cdr.endian", "big,little");
    return properties;
  }());
  ASSERT_TRUE(p.send(-123456));
  EXPECT_EQ(log, (Log{"reader -123456"}));  // decoded in the byte order the property names
  EXPECT_EQ(heard->lastInfo.id, p.id);
  EXPECT_EQ(heard->lastInfo.properties["subscription_type"], "flush");
  EXPECT_EQ(heard->lastInfo.properties["serializer.cdr.endian"], "big,little");
  EXPECT_EQ(p.got.data, 0);  // not read yet: the listeners fire on arrival
}

TEST(Listeners, ConnectAndDisconnectOnBothEndsTheReadersFirst) {
  Log log;
  Pair p;
  p.out.addConnectorListener(RTC::ON_CONNECT, new Told(log, "writer connect"));
  p.in.addConnectorListener(RTC::ON_CONNECT, new Told(log, "reader connect"));
  p.out.addConnectorListener(RTC::ON_DISCONNECT, new Told(log, "writer disconnect"));
  p.in.addConnectorListener(RTC::ON_DISCONNECT, new Told(log, "reader disconnect"));
  p.connect();
  // Disconnecting at the output alone tells both ends, and with the id that both were given on
  // connecting.
  ASSERT_TRUE(p.out.disconnect(p.id));
  EXPECT_EQ(log, (Log{"reader connect " + p.id, "writer connect " + p.id,
                      "reader disconnect " + p.id, "writer disconnect " + p.id}));
  log.clear();
  EXPECT_FALSE(p.send(1));  // no connection: no event
  EXPECT_TRUE(log.empty());
}

struct OutcomeCase {
  const char* name;
  const char* fullPolicy;
  Log writer, reader;  // the second sample's events, the buffer being one long
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Each case sends two samples through a buffer with room for one and nobody reading, so the second
// meets a full buffer and the policy decides which events follow.
class BufferOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(BufferOutcome, TellsBothEnds) {
  Log writer, reader;
  Pair p;
  // Every data event is listened for on both ends, each tagged with its own name. An event that
  // should not have fired would therefore show up in the log too.
  for (int t = 0; t < RTC::CONNECTOR_DATA_LISTENER_NUM; ++t) {
    const auto type = static_cast<RTC::ConnectorDataListenerType>(t);
    p.out.addConnectorDataListener(type,
                                   new Heard(writer, RTC::ConnectorDataListener::toString(type)));
    p.in.addConnectorDataListener(type,
                                  new Heard(reader, RTC::ConnectorDataListener::toString(type)));
  }
  coil::Properties properties;
  properties.setProperty("buffer.length", "1");
  properties.setProperty("buffer.write.full_policy", GetParam().fullPolicy);
  // Only the blocking policy waits. The short limit lets its case run into the timeout quickly.
  properties.setProperty("buffer.write.timeout", "0.01");
  p.connect(properties);
  p.send(1);
  // The first sample only fills the buffer, so its events are dropped.
  writer.clear();
  reader.clear();
  // The result is ignored because the policies differ in it. The events are what is compared.
  p.send(2);
  EXPECT_EQ(writer, GetParam().writer);
  EXPECT_EQ(reader, GetParam().reader);
}

// Overwriting looks like a normal arrival on both ends. When the sample is not stored, the reader
// hears first of the buffer's trouble and then of the receiver's, while the writer hears only the
// receiver's: ON_BUFFER_FULL stays with the reader, ON_RECEIVER_FULL reaches both.
INSTANTIATE_TEST_SUITE_P(
    Listeners, BufferOutcome,
    ::testing::Values(OutcomeCase{"Overwrite",
                                  "overwrite",
                                  {"ON_SEND 2", "ON_RECEIVED 2"},
                                  {"ON_RECEIVED 2", "ON_BUFFER_WRITE 2"}},
                      OutcomeCase{"DoNothing",
                                  "do_nothing",
                                  {"ON_SEND 2", "ON_RECEIVER_FULL 2"},
                                  {"ON_RECEIVED 2", "ON_BUFFER_FULL 2", "ON_RECEIVER_FULL 2"}},
                      OutcomeCase{
                          "Block",
                          "block",
                          {"ON_SEND 2", "ON_RECEIVER_TIMEOUT 2"},
                          {"ON_RECEIVED 2", "ON_BUFFER_WRITE_TIMEOUT 2", "ON_RECEIVER_TIMEOUT 2"}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

}  // namespace
