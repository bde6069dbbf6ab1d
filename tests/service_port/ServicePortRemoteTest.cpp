// Service ports across processes: rtm-host processes holding EchoProvider
// and EchoConsumer, a naming service per test, connections made by rtm-ctl
// or by the test itself through the component model's interfaces, as a tool
// of the real middleware makes them.
#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

#include "EchoServiceStub.h"
#include "PeerPort.h"
#include "RemoteTestSupport.h"

using namespace remotetest;

namespace {

const char* const kProvidedKey = "EchoProvider0.port.EchoService.provided.EchoService.echo0";
const char* const kOldKey = "port.EchoService.echo0";

struct ServiceHosts : ::testing::Test {
  void SetUp() override {
    provider = startProbe(dir, "EchoProvider", ns);
    consumer = startProbe(dir, "EchoConsumer", ns);
    ASSERT_TRUE(waitForState(ns, "EchoProvider0", "ACTIVE")) << provider->errors();
    ASSERT_TRUE(waitForState(ns, "EchoConsumer0", "ACTIVE")) << consumer->errors();
  }
  CtlResult ctl(const std::vector<std::string>& args) { return rtmCtl(ns.address(), args); }
  // Waits for the consumer to report `outcome` at or after line `from`.
  bool consumerSays(const std::string& outcome, std::size_t from = 0) {
    const std::string line = "EchoConsumer0: " + outcome;
    return consumer->waitForLine([&](const std::string& l) { return l == line; }, from) >= 0;
  }
  RTC::PortService_ptr port(const std::string& component) {
    RTC::RTObject_var object = resolveComponent(ns.address(), component);
    return portNamed(object, "EchoService");
  }

  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> provider, consumer;
};

TEST_F(ServiceHosts, CallsGoThroughWhileConnectedAndTheProviderIsActive) {
  ASSERT_TRUE(consumerSays("INV_OBJREF")) << consumer->errors();  // not connected yet

  CtlResult r = ctl({"connect", "EchoConsumer0.EchoService", "EchoProvider0.EchoService"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = r.out.substr(0, r.out.find('\n'));
  ASSERT_TRUE(consumerSays("EchoProvider0: hello")) << consumer->errors();

  // Both ports hold the same connector, and it carries the provider's
  // reference under both keys, after the port type, as the sheet's peers do.
  RTC::PortService_var consumerPort = port("EchoConsumer0"), providerPort = port("EchoProvider0");
  for (RTC::PortService_ptr p : {consumerPort.in(), providerPort.in()}) {
    RTC::ConnectorProfile_var held = p->get_connector_profile(id.c_str());
    ASSERT_STREQ(held->connector_id.in(), id.c_str());
    const SDOPackage::NVList& props = held->properties;
    ASSERT_EQ(props.length(), 3u);
    EXPECT_STREQ(props[0].name.in(), "port.port_type");
    EXPECT_EQ(stringProperty(props, "port.port_type"), "CorbaPort");
    EXPECT_STREQ(props[1].name.in(), kProvidedKey);
    EXPECT_STREQ(props[2].name.in(), kOldKey);
    const std::string ior = stringProperty(props, kProvidedKey);
    EXPECT_EQ(ior.compare(0, 4, "IOR:"), 0) << ior;
    EXPECT_EQ(stringProperty(props, kOldKey), ior);
    // The reference is of the servant's own type.
    CORBA::Object_var object = testOrb()->string_to_object(ior.c_str());
    EXPECT_TRUE(object->_is_a("IDL:Probe/EchoService:1.0"));
  }

  // A provider that is not active is not served; its reference stays the same.
  const std::string ior = stringProperty(
      RTC::ConnectorProfile_var(providerPort->get_connector_profile(id.c_str()))->properties,
      kProvidedKey);
  // Marks are taken before each change: the consumer may report it before
  // rtm-ctl returns.
  std::size_t mark = consumer->lines().size();
  ASSERT_EQ(ctl({"deactivate", "EchoProvider0"}).status, 0);
  ASSERT_TRUE(consumerSays("OBJECT_NOT_EXIST", mark)) << consumer->output();
  mark = consumer->lines().size();
  ASSERT_EQ(ctl({"activate", "EchoProvider0"}).status, 0);
  ASSERT_TRUE(consumerSays("EchoProvider0: hello", mark)) << consumer->output();
  EXPECT_EQ(
      stringProperty(
          RTC::ConnectorProfile_var(providerPort->get_connector_profile(id.c_str()))->properties,
          kProvidedKey),
      ior);

  // Disconnecting from the provider's side releases the consumer.
  mark = consumer->lines().size();
  r = ctl({"disconnect", "EchoProvider0.EchoService", id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(consumerSays("INV_OBJREF", mark));
  EXPECT_EQ(RTC::ConnectorProfileList_var(consumerPort->get_connector_profiles())->length(), 0u);
}

TEST_F(ServiceHosts, AConnectorMappingSelectsTheSecondOfTwoProviders) {
  std::unique_ptr<Process> second =
      startHost(dir, "second",
                {"manager.modules.preload: EchoProvider.so",
                 "manager.components.precreate: EchoProvider?instance_name=ProvB",
                 "manager.components.preactivation: ProvB", "naming.enable: YES",
                 "corba.nameservers: " + ns.address()});
  ASSERT_TRUE(waitForState(ns, "ProvB", "ACTIVE")) << second->errors();

  // Three ports in one connector, as a tool connects them; without a
  // mapping the first provider's old key is the first one the consumer finds.
  RTC::PortService_var cons = port("EchoConsumer0"), first = port("EchoProvider0"),
                       other = port("ProvB");
  struct Case {
    std::vector<std::pair<std::string, std::string> > extra;
    const char* expected;
  } cases[] = {
      {{}, "EchoProvider0: hello"},
      {{{"EchoConsumer0.port.EchoService.required.EchoService.echo0",
         "ProvB.port.EchoService.provided.EchoService.echo0"}},
       "ProvB: hello"},
  };
  for (const Case& c : cases) {
    RTC::ConnectorProfile profile;
    profile.name = "EchoServiceEchoService_EchoService";
    profile.connector_id = "";
    profile.ports.length(3);
    profile.ports[0] = RTC::PortService::_duplicate(cons);
    profile.ports[1] = RTC::PortService::_duplicate(first);
    profile.ports[2] = RTC::PortService::_duplicate(other);
    profile.properties.length(c.extra.size() + 1);
    CORBA::ULong i = 0;
    for (const auto& kv : c.extra) {
      profile.properties[i].name = kv.first.c_str();
      profile.properties[i++].value <<= kv.second.c_str();
    }
    profile.properties[i].name = "port.port_type";
    profile.properties[i].value <<= "CorbaPort";
    const std::size_t mark = consumer->lines().size();
    ASSERT_EQ(cons->connect(profile), RTC::RTC_OK);
    EXPECT_TRUE(consumerSays(c.expected, mark)) << c.expected << "\n" << consumer->output();
    // Each provider publishes its own new key, all the same old one.
    const SDOPackage::NVList& props = profile.properties;
    EXPECT_EQ(stringProperty(props, "ProvB.port.EchoService.provided.EchoService.echo0")
                  .compare(0, 4, "IOR:"),
              0);
    int oldKeys = 0;
    for (CORBA::ULong k = 0; k < props.length(); ++k)
      oldKeys += std::string(props[k].name) == kOldKey;
    EXPECT_EQ(oldKeys, 2);
    ASSERT_EQ(cons->disconnect(profile.connector_id), RTC::RTC_OK);
    EXPECT_TRUE(consumerSays("INV_OBJREF", mark));
  }
}

TEST_F(ServiceHosts, StrictnessRefusesAConnectionThatLeavesAConsumerUnbound) {
  // Two consumers of each other: nothing is provided, so nothing binds.
  std::unique_ptr<Process> second =
      startHost(dir, "second",
                {"manager.modules.preload: EchoConsumer.so",
                 "manager.components.precreate: EchoConsumer?instance_name=ConsB",
                 "naming.enable: YES", "corba.nameservers: " + ns.address()});
  ASSERT_TRUE(waitUntilReachable(ns, "ConsB")) << second->errors();
  RTC::PortService_var a = port("EchoConsumer0"), b = port("ConsB");
  for (bool strict : {false, true}) {
    RTC::ConnectorProfile profile;
    profile.name = "EchoServiceEchoService";
    profile.connector_id = "";
    profile.ports.length(2);
    profile.ports[0] = RTC::PortService::_duplicate(a);
    profile.ports[1] = RTC::PortService::_duplicate(b);
    profile.properties.length(strict ? 2 : 1);
    profile.properties[0].name = "port.port_type";
    profile.properties[0].value <<= "CorbaPort";
    if (strict) {
      profile.properties[1].name = "port.connection.strictness";
      profile.properties[1].value <<= "strict";
    }
    EXPECT_EQ(a->connect(profile), strict ? RTC::RTC_ERROR : RTC::RTC_OK) << strict;
    // The refused one is gone again from both; the best-effort one stays.
    EXPECT_EQ(RTC::ConnectorProfileList_var(a->get_connector_profiles())->length(), 1u);
    EXPECT_EQ(RTC::ConnectorProfileList_var(b->get_connector_profiles())->length(), 1u);
  }
}

}  // namespace
