// A peer that sends what no well-behaved one would: property lists too
// long, too deep or too large, connectors naming too many ports, messages
// over the size limit, connections opened and then abandoned. Each is
// refused or reclaimed, and the component goes on working.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PeerPort.h"
#include "RawGiop.h"
#include "RemoteTestSupport.h"

using namespace remotetest;

namespace {

const char* const kDoubleSeq = "IDL:RTC/TimedDoubleSeq:1.0";

struct HostilePeer : ::testing::Test {
  void SetUp() override {
    reader = startProbe(dir, "ProbeReader", ns,
                        {"corba.limits.max_connectors: 4", "corba.limits.max_sample_size: 4096",
                         "corba.sweep_interval: 0.2"});
    ASSERT_TRUE(waitUntilReachable(ns, "ProbeReader0")) << reader->errors();
    component = resolveComponent(ns.address(), "ProbeReader0");
    in = portNamed(component, "in");
    ASSERT_FALSE(CORBA::is_nil(in));
    self = peer.activate();
  }
  void TearDown() override { peer.deactivate(); }

  RTC::ConnectorProfile profile(
      const std::vector<std::pair<std::string, std::string> >& extra = {}) {
    return connectorProfile({in, self}, kDoubleSeq, extra);
  }
  CORBA::ULong connectors() {
    RTC::ConnectorProfileList_var list = in->get_connector_profiles();
    return list->length();
  }
  // The component still takes a good connection and answers for its state.
  void stillWorks() {
    RTC::ConnectorProfile good = profile();
    EXPECT_EQ(in->connect(good), RTC::RTC_OK);
    EXPECT_EQ(in->disconnect(good.connector_id), RTC::RTC_OK);
    EXPECT_EQ(rtmCtl(ns.address(), {"state", "ProbeReader0"}).out, "ACTIVE\n");
    EXPECT_TRUE(reader->running());
  }

  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> reader;
  RTC::RTObject_var component;
  RTC::PortService_var in, self;
  PeerPort peer;
};

struct Bad {
  const char* name;
  std::vector<std::pair<std::string, std::string> > properties;
};

std::vector<std::pair<std::string, std::string> > many(std::size_t n) {
  std::vector<std::pair<std::string, std::string> > out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back("p" + std::to_string(i), "v");
  return out;
}

std::string deep(std::size_t levels) {
  std::string name = "dataport";
  for (std::size_t i = 1; i < levels; ++i) name += ".x";
  return name;
}

TEST_F(HostilePeer, PropertyListsOverTheBoundsAreRefused) {
  const Bad cases[] = {
      {"2000 properties", many(2000)},
      {"a name 10000 levels deep", {{deep(10000), "v"}}},
      {"a name of 100000 characters", {{std::string(100000, 'n'), "v"}}},
      {"a value of 200000 characters", {{"dataport.note", std::string(200000, 'v')}}},
  };
  for (const Bad& bad : cases) {
    try {
      RTC::ConnectorProfile request = profile(bad.properties);
      EXPECT_EQ(in->connect(request), RTC::BAD_PARAMETER) << bad.name;
      RTC::ConnectorProfile chained = profile(bad.properties);
      chained.connector_id = "forced";
      EXPECT_EQ(in->notify_connect(chained), RTC::BAD_PARAMETER) << bad.name;
    } catch (const CORBA::SystemException& e) {
      ADD_FAILURE() << bad.name << ": " << e._name() << " minor " << e.minor();
    }
  }
  EXPECT_EQ(peer.connects, 0);
  EXPECT_EQ(connectors(), 0u);
  EXPECT_TRUE(reader->waitForError("properties")) << reader->errors();
  stillWorks();
}

// A property whose value is an Any inside an Any, 40 deep, then a long:
// about 200 octets that the ORB's generic unmarshalling would take longer
// than the age of the universe over.
RawCdr nestedAnyProfile(std::size_t origin) {
  RawCdr body(origin);
  body.string("hostile");  // name
  body.string("nested");   // connector_id
  body.ulong(0);           // no ports
  body.ulong(1);           // one property
  body.string("dataport.x");
  for (int i = 0; i < 40; ++i) body.ulong(11);  // tk_any
  body.ulong(3);                                // tk_long
  body.ulong(7);
  return body;
}

TEST_F(HostilePeer, DeeplyNestedAnysAreRefusedAtOnce) {
  const std::string ior = CORBA::String_var(testOrb()->object_to_string(in)).in();
  for (const char* operation : {"notify_connect", "connect"}) {
    // The body starts where the header ends; an 8-aligned offset keeps the
    // alignment the same either way.
    EXPECT_EQ(rawRequest(ior, operation, nestedAnyProfile(0), 10.0), 2) << operation;
  }
  SDOPackage::Configuration_var config = component->get_configuration();
  const std::string configIor = CORBA::String_var(testOrb()->object_to_string(config)).in();
  RawCdr set;
  set.string("default");
  set.string("");
  set.ulong(1);
  set.string("label");
  for (int i = 0; i < 40; ++i) set.ulong(11);
  set.ulong(3);
  set.ulong(7);
  EXPECT_EQ(rawRequest(configIor, "set_configuration_set_values", set, 10.0), 2);
  RawCdr device;
  for (int i = 0; i < 4; ++i) device.string("");
  device.ulong(1);
  device.string("x");
  for (int i = 0; i < 40; ++i) device.ulong(11);
  EXPECT_EQ(rawRequest(configIor, "set_device_profile", device, 10.0), 2);
  stillWorks();
}

TEST_F(HostilePeer, ConnectorsNamingTooManyPortsOrNoneAreRefused) {
  std::vector<RTC::PortService_ptr> ports(64, self.in());
  ports[0] = in.in();
  RTC::ConnectorProfile crowded = connectorProfile(ports, kDoubleSeq);
  EXPECT_EQ(in->connect(crowded), RTC::BAD_PARAMETER);
  RTC::ConnectorProfile empty = connectorProfile({}, kDoubleSeq);
  empty.connector_id = "x";
  EXPECT_EQ(in->notify_connect(empty), RTC::BAD_PARAMETER);
  RTC::ConnectorProfile withoutMe = connectorProfile({self}, kDoubleSeq);
  withoutMe.connector_id = "y";
  EXPECT_EQ(in->notify_connect(withoutMe), RTC::BAD_PARAMETER);
  EXPECT_EQ(connectors(), 0u);
  stillWorks();
}

TEST_F(HostilePeer, AMessageOverTheSizeLimitIsRefusedByTheOrb) {
  RTC::ConnectorProfile request = profile();
  ASSERT_EQ(in->connect(request), RTC::RTC_OK);
  OpenRTM::InPortCdr_var sink = publishedSink(request);
  ASSERT_FALSE(CORBA::is_nil(sink));
  OpenRTM::CdrData huge;
  huge.length(4 << 20);  // far over 4096 octets plus the request's allowance
  EXPECT_THROW(sink->put(huge), CORBA::SystemException);
  EXPECT_TRUE(reader->running());
  EXPECT_EQ(in->disconnect(request.connector_id), RTC::RTC_OK);
  stillWorks();
}

TEST_F(HostilePeer, AbandonedConnectionsAreReclaimedAndTheLimitHolds) {
  // The peer opens as many connections as the port takes, then vanishes.
  std::vector<RTC::ConnectorProfile> opened;
  for (int i = 0; i < 4; ++i) {
    opened.push_back(profile());
    ASSERT_EQ(in->connect(opened.back()), RTC::RTC_OK) << i;
  }
  RTC::ConnectorProfile fifth = profile();
  EXPECT_EQ(in->connect(fifth), RTC::OUT_OF_RESOURCES);
  // A connector the peer left with only the in-port in it: nobody writes to it.
  RTC::ConnectorProfile alone = connectorProfile({in}, kDoubleSeq);
  alone.connector_id = "alone";
  peer.deactivate();
  // Reclaimed by the sweep, without anyone asking.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  RTC::ConnectorProfileList_var left;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = in->get_connector_profiles();
  } while (left->length() > 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(left->length(), 0u);
  EXPECT_EQ(in->notify_connect(alone), RTC::RTC_OK);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = in->get_connector_profiles();
  } while (left->length() > 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(left->length(), 0u);
  OpenRTM::InPortCdr_var sink = publishedSink(opened[0]);
  EXPECT_THROW(sink->put(OpenRTM::CdrData()), CORBA::OBJECT_NOT_EXIST);
  self = peer.activate();
  stillWorks();
}

}  // namespace
