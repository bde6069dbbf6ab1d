// Service ports inside one process: what their profiles say, what a
// connection publishes, how a consumer finds its provider, and what a
// call through a consumer meets as the provider's component changes state
// and connections come and go. The components run on the simulation
// context, so each tick() is one period; connections go through the
// ports' CORBA objects as another process's would.
#include <gtest/gtest.h>
#include <rtm/Manager.h>
#include <rtm/NVUtil.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ManagerArgs.h"
#include "ScratchDir.h"
#include "ServiceEnd.h"

namespace {

using servicetest::ServiceEnd;

class ServicePortTest : public testing::Test {
 protected:
  void SetUp() override {
    manager = testsupport::initManager("service_port_test",
                                       {"-f", dir.write("rtc.conf", ""), "-o",
                                        "exec_cxt.periodic.type:SimulationExecutionContext"});
    if (manager == nullptr) throw std::runtime_error(RTC::Manager::initError());
    coil::Properties profile(servicetest::kServiceEndProfile);
    manager->registerFactory(profile, servicetest::createServiceEnd, servicetest::deleteServiceEnd);
  }
  void TearDown() override { manager->shutdown(); }

  ServiceEnd& create(const std::string& args) {
    RTC::RTObject_impl* comp = manager->createComponent(("ServiceEnd?" + args).c_str());
    if (comp == nullptr) throw std::runtime_error("cannot create " + args);
    return *static_cast<ServiceEnd*>(comp);
  }
  // Requests take effect at the next period.
  void activate(ServiceEnd& c) {
    ASSERT_EQ(c.activate(0), RTC::RTC_OK);
    tick();
    ASSERT_EQ(c.getState(), RTC::ACTIVE_STATE);
  }
  void deactivate(ServiceEnd& c) {
    ASSERT_EQ(c.deactivate(0), RTC::RTC_OK);
    tick();
    ASSERT_EQ(c.getState(), RTC::INACTIVE_STATE);
  }
  void tick() { manager->simulationContext().tick(); }

  static RTC::PortService_ptr portOf(ServiceEnd& c) {
    RTC::PortServiceList_var ports = c.get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i) {
      RTC::PortProfile_var profile = ports[i]->get_port_profile();
      if (std::string(profile->name) == std::string(c.getInstanceName()) + "." + c.port().getName())
        return RTC::PortService::_duplicate(ports[i]);
    }
    throw std::runtime_error("no service port");
  }

  // connect() on the first port, as a tool does: the ports in order, the
  // properties given, the port type added.
  RTC::ReturnCode_t connect(const std::vector<ServiceEnd*>& ends, RTC::ConnectorProfile& profile,
                            const std::vector<std::pair<std::string, std::string> >& extra = {}) {
    profile.name = "test";
    profile.connector_id = "";
    profile.ports.length(static_cast<CORBA::ULong>(ends.size()));
    for (std::size_t i = 0; i < ends.size(); ++i)
      profile.ports[static_cast<CORBA::ULong>(i)] = portOf(*ends[i]);
    for (const auto& kv : extra) addString(profile.properties, kv.first, kv.second);
    addString(profile.properties, "port.port_type", "CorbaPort");
    return profile.ports[0]->connect(profile);
  }
  RTC::ReturnCode_t connect(const std::vector<ServiceEnd*>& ends,
                            const std::vector<std::pair<std::string, std::string> >& extra = {}) {
    RTC::ConnectorProfile profile;
    return connect(ends, profile, extra);
  }
  static void addString(SDOPackage::NVList& list, const std::string& name,
                        const std::string& value) {
    const CORBA::ULong i = list.length();
    list.length(i + 1);
    list[i] = NVUtil::newNV(name.c_str(), value.c_str());
  }
  static RTC::ReturnCode_t disconnect(ServiceEnd& c, const std::string& id) {
    RTC::PortService_var port = portOf(c);
    return port->disconnect(id.c_str());
  }
  static CORBA::ULong connections(ServiceEnd& c) {
    RTC::PortService_var port = portOf(c);
    RTC::ConnectorProfileList_var list = port->get_connector_profiles();
    return list->length();
  }

  testsupport::ScratchDir dir{"service_port_test"};
  RTC::Manager* manager = nullptr;
};

TEST_F(ServicePortTest, ProfileListsTheInterfacesInRegistrationOrder) {
  ServiceEnd& c = create(
      "instance_name=Mixed0&interfaces=p:echo0:EchoService,r:log:Logger,r:echo0:EchoService,"
      "p:echo0:Other,r:log:Logger");
  // One provider and one consumer per instance name: the repeats are refused.
  EXPECT_EQ(c.registered, (std::vector<bool>{true, true, true, false, false}));

  RTC::ComponentProfile_var profile = c.get_component_profile();
  ASSERT_EQ(profile->port_profiles.length(), 1u);
  const RTC::PortProfile& port = profile->port_profiles[0];
  EXPECT_STREQ(port.name, "Mixed0.EchoService");
  ASSERT_EQ(port.interfaces.length(), 3u);
  const struct {
    const char* name;
    const char* type;
    RTC::PortInterfacePolarity polarity;
  } expected[] = {{"echo0", "EchoService", RTC::PROVIDED},
                  {"log", "Logger", RTC::REQUIRED},
                  {"echo0", "EchoService", RTC::REQUIRED}};
  for (CORBA::ULong i = 0; i < 3; ++i) {
    EXPECT_STREQ(port.interfaces[i].instance_name, expected[i].name) << i;
    EXPECT_STREQ(port.interfaces[i].type_name, expected[i].type) << i;
    EXPECT_EQ(port.interfaces[i].polarity, expected[i].polarity) << i;
  }
  // Exactly one property, which is how tools tell a service port.
  EXPECT_EQ(NVUtil::toString(port.properties), "port.port_type: CorbaPort\n");
}

TEST_F(ServicePortTest, ACallReachesTheProviderOnlyWhileItsComponentIsActive) {
  ServiceEnd& provider = create("instance_name=P0&interfaces=p:echo0:EchoService");
  ServiceEnd& consumer = create("instance_name=C0&interfaces=r:echo0:EchoService");
  // Unconnected: a nil reference, and no call leaves the process.
  EXPECT_EQ(consumer.call(0), "INV_OBJREF");

  ASSERT_TRUE(manager->connect("C0.EchoService:P0.EchoService")) << manager->lastError();
  EXPECT_EQ(consumer.call(0), "OBJECT_NOT_EXIST");  // connected, provider not active yet
  activate(provider);
  EXPECT_EQ(consumer.call(0, "one"), "P0/echo0: one");
  deactivate(provider);
  EXPECT_EQ(consumer.call(0), "OBJECT_NOT_EXIST");
  // The same reference works again: the object keeps its id.
  activate(provider);
  EXPECT_EQ(consumer.call(0, "two"), "P0/echo0: two");
}

TEST_F(ServicePortTest, AConnectionCarriesEachProvidersReferenceUnderBothKeys) {
  ServiceEnd& provider =
      create("instance_name=P0&interfaces=p:echo0:EchoService,p:echo1:EchoService");
  ServiceEnd& consumer = create("instance_name=C0&interfaces=r:echo0:EchoService");
  RTC::ConnectorProfile profile;
  ASSERT_EQ(connect({&consumer, &provider}, profile), RTC::RTC_OK);
  EXPECT_FALSE(std::string(profile.connector_id).empty());

  // The port type first, then per provider its new key and its old one,
  // each an IOR, and no data-port keys.
  std::vector<std::string> names;
  for (CORBA::ULong i = 0; i < profile.properties.length(); ++i)
    names.push_back(profile.properties[i].name.in());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "port.port_type", "P0.port.EchoService.provided.EchoService.echo0",
                       "port.EchoService.echo0", "P0.port.EchoService.provided.EchoService.echo1",
                       "port.EchoService.echo1"}));
  for (const char* key : {"port.EchoService.echo0", "port.EchoService.echo1"})
    EXPECT_EQ(NVUtil::toString(profile.properties, key).compare(0, 4, "IOR:"), 0) << key;
  EXPECT_NE(NVUtil::toString(profile.properties, "port.EchoService.echo0"),
            NVUtil::toString(profile.properties, "port.EchoService.echo1"));

  // Both ends keep the same connector.
  for (ServiceEnd* end : {&consumer, &provider}) {
    RTC::PortService_var port = portOf(*end);
    RTC::ConnectorProfile_var stored = port->get_connector_profile(profile.connector_id);
    EXPECT_EQ(NVUtil::toString(stored->properties), NVUtil::toString(profile.properties));
  }
}

// Which consumers a connection binds: by type and instance name, best
// effort unless the connection asks to be strict.
TEST_F(ServicePortTest, AConsumerTakesOnlyAProviderOfItsTypeAndName) {
  const struct {
    const char* consumer;
    const char* provider;
    const char* strictness;  // empty: the default
    RTC::ReturnCode_t result;
    const char* call;
  } cases[] = {
      {"r:echo0:EchoService", "p:echo0:EchoService", "", RTC::RTC_OK, "P0/echo0: hi"},
      {"r:echo0:EchoService", "p:echo0:EchoService", "strict", RTC::RTC_OK, "P0/echo0: hi"},
      {"r:echo0:EchoService", "p:other:EchoService", "", RTC::RTC_OK, "INV_OBJREF"},
      {"r:echo0:EchoService", "p:echo0:Another", "", RTC::RTC_OK, "INV_OBJREF"},
      {"r:echo0:EchoService", "r:echo0:EchoService", "", RTC::RTC_OK, "INV_OBJREF"},
      {"r:echo0:EchoService", "p:other:EchoService", "strict", RTC::RTC_ERROR, "INV_OBJREF"},
      {"r:echo0:EchoService", "r:echo0:EchoService", "strict", RTC::RTC_ERROR, "INV_OBJREF"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string suffix = std::to_string(n++);
    ServiceEnd& provider = create("instance_name=P" + suffix + "&interfaces=" + c.provider);
    ServiceEnd& consumer = create("instance_name=C" + suffix + "&interfaces=" + c.consumer);
    activate(provider);
    std::vector<std::pair<std::string, std::string> > extra;
    if (*c.strictness) extra.emplace_back("port.connection.strictness", c.strictness);
    EXPECT_EQ(connect({&consumer, &provider}, extra), c.result) << c.consumer << " " << c.provider;
    std::string expected = c.call;
    if (expected.compare(0, 2, "P0") == 0) expected = "P" + suffix + expected.substr(2);
    EXPECT_EQ(consumer.call(0), expected) << c.consumer << " " << c.provider;
    // A refused connection is gone from both ports again.
    const CORBA::ULong left = c.result == RTC::RTC_OK ? 1 : 0;
    EXPECT_EQ(connections(consumer), left);
    EXPECT_EQ(connections(provider), left);
  }
}

TEST_F(ServicePortTest, TheNewestConnectionServesAndADisconnectReleasesOnlyItsOwn) {
  ServiceEnd& older = create("instance_name=Old0&interfaces=p:echo0:EchoService");
  ServiceEnd& newer = create("instance_name=New0&interfaces=p:echo0:EchoService");
  ServiceEnd& consumer = create("instance_name=C0&interfaces=r:echo0:EchoService");
  activate(older);
  activate(newer);
  RTC::ConnectorProfile first, second;
  ASSERT_EQ(connect({&consumer, &older}, first), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "Old0/echo0: hi");
  ASSERT_EQ(connect({&consumer, &newer}, second), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "New0/echo0: hi");

  // The older connection did not give the consumer what it holds: it keeps it.
  ASSERT_EQ(disconnect(consumer, first.connector_id.in()), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "New0/echo0: hi");
  ASSERT_EQ(connect({&consumer, &older}, first), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "Old0/echo0: hi");
  // Taking down the one that did hands the consumer to the connection
  // still there, rather than leave it unbound while connected.
  ASSERT_EQ(disconnect(older, first.connector_id.in()), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "New0/echo0: hi");
  ASSERT_EQ(disconnect(consumer, second.connector_id.in()), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "INV_OBJREF");
}

TEST_F(ServicePortTest, OfSeveralProvidersTheFirstServesUnlessTheConnectionMapsAnother) {
  ServiceEnd& first = create("instance_name=A0&interfaces=p:echo0:EchoService");
  ServiceEnd& second = create("instance_name=B0&interfaces=p:echo0:EchoService");
  ServiceEnd& consumer = create("instance_name=C0&interfaces=r:echo0:EchoService");
  activate(first);
  activate(second);
  RTC::ConnectorProfile profile;
  ASSERT_EQ(connect({&consumer, &first, &second}, profile), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "A0/echo0: hi");
  ASSERT_EQ(disconnect(consumer, profile.connector_id.in()), RTC::RTC_OK);

  ASSERT_EQ(
      connect({&consumer, &first, &second}, {{"C0.port.EchoService.required.EchoService.echo0",
                                              "B0.port.EchoService.provided.EchoService.echo0"}}),
      RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "B0/echo0: hi");
}

TEST_F(ServicePortTest, ANilMappingOrAnUnusableReferenceLeavesTheConsumerAsItWas) {
  ServiceEnd& provider = create("instance_name=P0&interfaces=p:echo0:EchoService");
  ServiceEnd& consumer = create("instance_name=C0&interfaces=r:echo0:EchoService");
  activate(provider);
  ASSERT_EQ(connect({&consumer, &provider}), RTC::RTC_OK);
  ASSERT_EQ(consumer.call(0), "P0/echo0: hi");

  const std::string key = "C0.port.EchoService.required.EchoService.echo0";
  EXPECT_EQ(connect({&consumer, &provider}, {{key, "nil"}}), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "P0/echo0: hi");
  // A mapping to a key nobody published, and a value that is no reference.
  EXPECT_EQ(connect({&consumer, &provider}, {{key, "Nobody0.port.x.provided.EchoService.echo0"}}),
            RTC::RTC_OK);
  EXPECT_EQ(connect({&consumer, &provider}, {{key, "mine"}, {"mine", "not an IOR"}}), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "P0/echo0: hi");
}

TEST_F(ServicePortTest, AReferenceOfAnotherTypeLeavesTheConsumerUnbound) {
  ServiceEnd& consumer = create("instance_name=C0&interfaces=r:echo0:EchoService");
  ServiceEnd& other = create("instance_name=X0&interfaces=r:unused:EchoService");
  // What the connection says is the service is the other component's
  // execution context.
  RTC::ExecutionContextList_var contexts = other.get_owned_contexts();
  CORBA::ORB_var orb = manager->getORB();
  CORBA::String_var ior = orb->object_to_string(contexts[0]);
  EXPECT_EQ(connect({&consumer, &other}, {{"port.EchoService.echo0", ior.in()}}), RTC::RTC_OK);
  EXPECT_EQ(consumer.call(0), "INV_OBJREF");
}

TEST_F(ServicePortTest, APortThatProvidesAndRequiresTheSameInterfaceBindsToItsPeer) {
  ServiceEnd& a = create("instance_name=A0&interfaces=p:echo0:EchoService,r:echo0:EchoService");
  ServiceEnd& b = create("instance_name=B0&interfaces=p:echo0:EchoService,r:echo0:EchoService");
  activate(a);
  activate(b);
  ASSERT_EQ(connect({&a, &b}), RTC::RTC_OK);
  EXPECT_EQ(a.call(0), "B0/echo0: hi");
  EXPECT_EQ(b.call(0), "A0/echo0: hi");
}

TEST_F(ServicePortTest, ConnectionLimitRefusesTheConnectionBeyondIt) {
  ServiceEnd& provider = create(
      "instance_name=P0&interfaces=p:echo0:EchoService&port.corbaport.connection_limit=5&"
      "port.corba.connection_limit=1");
  ServiceEnd& c1 = create("instance_name=C1&interfaces=r:echo0:EchoService");
  ServiceEnd& c2 = create("instance_name=C2&interfaces=r:echo0:EchoService");
  activate(provider);
  RTC::ConnectorProfile profile;
  ASSERT_EQ(connect({&c1, &provider}, profile), RTC::RTC_OK);
  EXPECT_EQ(connect({&c2, &provider}), RTC::RTC_ERROR);
  EXPECT_EQ(c2.call(0), "INV_OBJREF");
  EXPECT_EQ(connections(c2), 0u);
  // Once the first goes, there is room again.
  ASSERT_EQ(disconnect(c1, profile.connector_id.in()), RTC::RTC_OK);
  EXPECT_EQ(connect({&c2, &provider}), RTC::RTC_OK);
  EXPECT_EQ(c2.call(0), "P0/echo0: hi");
}

TEST_F(ServicePortTest, AServicePortAndADataPortDoNotConnect) {
  ServiceEnd& service = create("instance_name=S0&interfaces=r:echo0:EchoService&data=1");
  create("instance_name=P0&interfaces=p:echo0:EchoService");
  EXPECT_FALSE(manager->connect("S0.EchoService:S0.data"));
  EXPECT_NE(manager->lastError().find("a service port and a data port"), std::string::npos)
      << manager->lastError();

  // Asked through CORBA, the data port refuses the service connection.
  RTC::PortServiceList_var ports = service.get_ports();
  ASSERT_EQ(ports->length(), 2u);
  RTC::ConnectorProfile profile;
  profile.name = "mixed";
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(ports[0]);
  profile.ports[1] = RTC::PortService::_duplicate(ports[1]);
  addString(profile.properties, "port.port_type", "CorbaPort");
  EXPECT_NE(ports[0]->connect(profile), RTC::RTC_OK);
  EXPECT_EQ(connections(service), 0u);
}

// What a stand-alone program's main does with the component it created:
// the calls on its own object work with no naming service configured.
TEST_F(ServicePortTest, AComponentAnswersForItsOwnObject) {
  ServiceEnd& end = create("instance_name=P0&interfaces=p:echo0:EchoService&data=1");
  EXPECT_TRUE(end.contextAtInit);
  EXPECT_TRUE(end.objectAtInit);
  EXPECT_EQ(end.profileNameAtInit, "P0");
  RTC::RtcBase* comp = &end;
  RTC::ComponentProfile_var profile = comp->get_component_profile();
  EXPECT_STREQ(profile->instance_name, "P0");
  EXPECT_EQ(profile->port_profiles.length(), 2u);
  RTC::PortServiceList_var ports = comp->get_ports();
  ASSERT_EQ(ports->length(), 2u);
  RTC::PortProfile_var port = ports[1]->get_port_profile();
  EXPECT_STREQ(port->name, "P0.data");
  EXPECT_EQ(NVUtil::toString(port->properties, "port.port_type"), "DataInPort");

  // Activated through its own object, as such a main does.
  RTC::RTObject_var self = comp->getObjRef();
  RTC::ExecutionContextList_var contexts = comp->get_owned_contexts();
  ASSERT_EQ(contexts->length(), 1u);
  EXPECT_EQ(contexts[0]->activate_component(self), RTC::RTC_OK);
  tick();
  EXPECT_EQ(contexts[0]->get_component_state(self), RTC::ACTIVE_STATE);

  // A refused rate is reported as refused, and the rate stays.
  const double rate = comp->getExecutionRate(0);
  EXPECT_EQ(comp->setExecutionRate(0, -1.0), RTC::BAD_PARAMETER);
  EXPECT_EQ(comp->getExecutionRate(0), rate);
  EXPECT_TRUE(CORBA::is_nil(RTC::ExecutionContext_var(comp->getExecutionContext(1))));
  EXPECT_EQ(comp->setExecutionRate(1, 5.0), RTC::RTC_ERROR);
  EXPECT_EQ(comp->getExecutionRate(1), 0.0);
}

}  // namespace
