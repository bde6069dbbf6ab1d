// What the component model's tools read from a running component, checked
// with a client written against our IDL only: the types objects answer
// _is_a for, the profiles and port properties, the execution context's
// handles and return codes in each state, the configuration sets and the
// rule that changed values leave no active set until activated, and exit().
#include <rtm/idl/BasicDataTypeSkel.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PeerPort.h"
#include "RemoteTestSupport.h"

using namespace remotetest;

namespace {

// Gives each test a naming service and a host process of its own, so a test may put a component
// into ERROR or end the process without disturbing the next. Only ProbeReader0 is activated at the
// start; tests rely on the writer staying inactive.
struct ToolView : ::testing::Test {
  void SetUp() override {
    host = startHost(dir, "both",
                     {"manager.modules.preload: ProbeReader.so, ProbeWriter.so",
                      "manager.components.precreate: ProbeReader, ProbeWriter",
                      "manager.components.preactivation: ProbeReader0", "naming.enable: YES",
                      "corba.nameservers: " + ns.address()});
    // Nothing can be resolved until the host has registered its components, so this wait comes
    // before the lookups. If it fails, the host's error output goes into the message and the test
    // body does not run.
    ASSERT_TRUE(waitForState(ns, "ProbeReader0", "ACTIVE")) << host->errors();
    reader = resolveComponent(ns.address(), "ProbeReader0");
    writer = resolveComponent(ns.address(), "ProbeWriter0");
    ASSERT_FALSE(CORBA::is_nil(reader));
    ASSERT_FALSE(CORBA::is_nil(writer));
    RTC::ExecutionContextList_var owned = reader->get_owned_contexts();
    ASSERT_EQ(owned->length(), 1u);
    // The list releases its references when SetUp returns, so the fixture takes one of its own.
    ec = RTC::ExecutionContext::_duplicate(owned[0]);
    RTC::ExecutionContextList_var writerOwned = writer->get_owned_contexts();
    ASSERT_EQ(writerOwned->length(), 1u);
    writerEc = RTC::ExecutionContext::_duplicate(writerOwned[0]);
  }

  // Waits for the next period to have applied a request.
  RTC::LifeCycleState waitFor(RTC::LifeCycleState wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    RTC::LifeCycleState now = ec->get_component_state(reader);
    while (now != wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      now = ec->get_component_state(reader);
    }
    return now;
  }

  // Reads the active set, changes one value, stores the set and activates it. The activation is
  // not optional: after storing alone there is no active set, and the next call would throw on its
  // first step. A name that is not in the set changes nothing and goes unnoticed. A failed ASSERT
  // leaves only this helper, not the test that called it.
  void setParameter(const char* name, const char* value) {
    SDOPackage::Configuration_var config = reader->get_configuration();
    SDOPackage::ConfigurationSet_var set = config->get_active_configuration_set();
    for (CORBA::ULong i = 0; i < set->configuration_data.length(); ++i)
      if (std::string(name) == set->configuration_data[i].name.in())
        set->configuration_data[i].value <<= value;
    ASSERT_TRUE(config->set_configuration_set_values(set.in()));
    ASSERT_TRUE(config->activate_configuration_set(set->id.in()));
  }

  // Members are destroyed in reverse order: the object references go first, then the host, then
  // its directory, and the naming service last. The host is therefore never left running without
  // the two things it was started with.
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> host;
  RTC::RTObject_var reader, writer;
  RTC::ExecutionContext_var ec, writerEc;
};

TEST_F(ToolView, ObjectsAnswerForEveryTypeTheyAre) {
  const char* const component[] = {"IDL:openrtm.aist.go.jp/OpenRTM/DataFlowComponent:1.0",
                                   "IDL:omg.org/RTC/RTObject:1.0",
                                   "IDL:omg.org/RTC/LightweightRTObject:1.0",
                                   "IDL:omg.org/RTC/ComponentAction:1.0",
                                   "IDL:org.omg/SDOPackage/SDO:1.0",
                                   "IDL:org.omg/SDOPackage/SDOSystemElement:1.0",
                                   "IDL:omg.org/RTC/DataFlowComponent:1.0",
                                   "IDL:omg.org/RTC/DataFlowComponentAction:1.0"};
  for (const char* id : component) EXPECT_TRUE(reader->_is_a(id)) << id;
  const char* const context[] = {
      "IDL:openrtm.aist.go.jp/OpenRTM/ExtTrigExecutionContextService:1.0",
      "IDL:omg.org/RTC/ExecutionContextService:1.0", "IDL:omg.org/RTC/ExecutionContext:1.0",
      "IDL:org.omg/SDOPackage/SDOService:1.0"};
  for (const char* id : context) EXPECT_TRUE(ec->_is_a(id)) << id;
  RTC::PortService_var port = portNamed(reader, "in");
  EXPECT_TRUE(port->_is_a("IDL:omg.org/RTC/PortService:1.0"));
  EXPECT_TRUE(port->_is_a("IDL:org.omg/SDOPackage/SDOService:1.0"));
  SDOPackage::Configuration_var config = reader->get_configuration();
  EXPECT_TRUE(config->_is_a("IDL:org.omg/SDOPackage/Configuration:1.0"));
  // The counterpart to the checks above: an object that answered yes to any id would pass all of
  // them.
  EXPECT_FALSE(reader->_is_a("IDL:omg.org/RTC/PortService:1.0"));
}

TEST_F(ToolView, ProfilesCarryWhatToolsRead) {
  RTC::ComponentProfile_var profile = reader->get_component_profile();
  EXPECT_STREQ(profile->instance_name.in(), "ProbeReader0");
  EXPECT_STREQ(profile->type_name.in(), "ProbeReader");
  EXPECT_STREQ(profile->description.in(), "Prints what arrives, for tests");
  EXPECT_STREQ(profile->version.in(), "1.0.0");
  EXPECT_STREQ(profile->vendor.in(), "test");
  EXPECT_STREQ(profile->category.in(), "Probe");
  EXPECT_TRUE(CORBA::is_nil(profile->parent));
  EXPECT_EQ(stringProperty(profile->properties, "instance_name"), "ProbeReader0");
  // The keys the middleware's profiles show beside the component's own.
  const std::pair<const char*, std::string> shown[] = {
      {"openrtm.version", "1.1.2"},
      {"naming.type", "corba"},
      {"naming.names", hostName() + ".host_cxt/ProbeReader0.rtc"},
      {"os.hostname", hostName()},
      {"port.inport.in", ""},
      {"exec_cxt.evdriven.type", "EventDrivenExecutionContext"}};
  for (const auto& key : shown) {
    // Looks for the key itself before comparing its value, so a missing key is reported as missing
    // and not just as a different value.
    bool found = false;
    for (CORBA::ULong i = 0; i < profile->properties.length(); ++i)
      found = found || std::string(profile->properties[i].name.in()) == key.first;
    EXPECT_TRUE(found) << key.first;
    EXPECT_EQ(stringProperty(profile->properties, key.first), key.second) << key.first;
  }
  ASSERT_EQ(profile->port_profiles.length(), 1u);

  // The owner is a plain pointer borrowed from the fixture's reader and writer, so the table must
  // not release it.
  struct Expected {
    RTC::RTObject_ptr owner;
    const char* port;
    const char* name;
    const char* portType;
    const char* dataType;
    const char* subscription;
  };
  const Expected cases[] = {
      {reader, "in", "ProbeReader0.in", "DataInPort", "IDL:RTC/TimedDoubleSeq:1.0", "Any"},
      {writer, "out", "ProbeWriter0.out", "DataOutPort", "IDL:RTC/TimedDoubleSeq:1.0",
       "flush,new,periodic"},
      {writer, "count", "ProbeWriter0.count", "DataOutPort", "IDL:RTC/TimedULong:1.0",
       "flush,new,periodic"}};
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.name);
    RTC::PortService_var port = portNamed(e.owner, e.port);
    ASSERT_FALSE(CORBA::is_nil(port));
    RTC::PortProfile_var p = port->get_port_profile();
    EXPECT_STREQ(p->name.in(), e.name);
    EXPECT_EQ(p->interfaces.length(), 0u);
    // Asks whether two references denote the same object. The profile must lead back to the very
    // port it came from, and to the component that owns it.
    EXPECT_TRUE(p->port_ref->_is_equivalent(port));
    EXPECT_TRUE(p->owner->_is_equivalent(e.owner));
    // The position matters here, not only the presence: the port type has to be the first
    // property.
    EXPECT_EQ(std::string(p->properties[0].name.in()), "port.port_type");
    EXPECT_EQ(stringProperty(p->properties, "port.port_type"), e.portType);
    EXPECT_EQ(stringProperty(p->properties, "dataport.data_type"), e.dataType);
    EXPECT_EQ(stringProperty(p->properties, "dataport.subscription_type"), e.subscription);
    EXPECT_EQ(stringProperty(p->properties, "dataport.dataflow_type"), "push,pull");
    EXPECT_EQ(stringProperty(p->properties, "dataport.interface_type"), "corba_cdr");
    // Refused samples are counted in the component's status list, checked further down, and must
    // not show up among the port's properties.
    for (CORBA::ULong i = 0; i < p->properties.length(); ++i)
      EXPECT_STRNE(p->properties[i].name.in(), "dataport.rejected_samples");
  }
  // An out-port shows the sample written last, through its type code: here
  // (the writer is not active) the bound variable's first value.
  {
    RTC::PortService_var count = portNamed(writer, "count");
    RTC::PortProfile_var p = count->get_port_profile();
    // Stays null if the property is missing or holds another type. What the extraction yields
    // still belongs to the value inside p, so p has to outlive it.
    const RTC::TimedULong* last = nullptr;
    for (CORBA::ULong i = 0; i < p->properties.length(); ++i)
      if (std::string(p->properties[i].name.in()) == "dataport.data_value")
        p->properties[i].value >>= last;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->data, 0u);
  }

  // The _var temporaries here and below take over the returned string and lists and free them at
  // the end of the statement.
  EXPECT_STREQ(CORBA::String_var(reader->get_sdo_id()).in(), "ProbeReader0");
  EXPECT_EQ(SDOPackage::OrganizationList_var(reader->get_owned_organizations())->length(), 0u);
  EXPECT_EQ(SDOPackage::OrganizationList_var(reader->get_organizations())->length(), 0u);
  // The runtime's own count of refused samples is the only status.
  SDOPackage::NVList_var status = reader->get_status_list();
  ASSERT_EQ(status->length(), 1u);
  EXPECT_STREQ(status[0].name.in(), "in.rejected_samples");
  EXPECT_EQ(stringProperty(status.in(), "in.rejected_samples"), "0");
  // Monitoring is refused with an exception rather than answered with an empty result.
  EXPECT_THROW(reader->get_monitoring(), SDOPackage::InterfaceNotImplemented);
}

TEST_F(ToolView, ExecutionContextHandlesAndCodesPerState) {
  // The context the reader owns does not count as one it participates in, so this list is empty
  // although the reader is running in its own context.
  EXPECT_EQ(RTC::ExecutionContextList_var(reader->get_participating_contexts())->length(), 0u);
  // 0 is the handle of the reader's own context. For a context it does not belong to, the answer
  // is -1, not an exception.
  EXPECT_EQ(reader->get_context_handle(ec), 0);
  EXPECT_EQ(reader->get_context_handle(writerEc), -1);
  EXPECT_TRUE(reader->is_alive(ec));
  EXPECT_FALSE(reader->is_alive(writerEc));
  EXPECT_TRUE(ec->is_running());
  EXPECT_EQ(ec->get_kind(), RTC::PERIODIC);
  EXPECT_EQ(ec->get_rate(), 100.0);
  // The profile is part of the wider service interface, so the reference is narrowed first; nil
  // would mean the object does not support it.
  RTC::ExecutionContextService_var service = RTC::ExecutionContextService::_narrow(ec);
  ASSERT_FALSE(CORBA::is_nil(service));
  RTC::ExecutionContextProfile_var profile = service->get_profile();
  EXPECT_EQ(profile->kind, RTC::PERIODIC);
  EXPECT_EQ(profile->rate, 100.0);
  EXPECT_TRUE(profile->owner->_is_equivalent(reader));
  EXPECT_EQ(profile->participants.length(), 0u);
  // A rate of 0 has no period. The call is refused with a return code, and the context keeps
  // running, as the next check needs.
  EXPECT_EQ(ec->set_rate(0), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec->start(), RTC::PRECONDITION_NOT_MET);  // running from creation

  // A component that is not in this context.
  EXPECT_EQ(ec->activate_component(writer), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec->deactivate_component(writer), RTC::BAD_PARAMETER);
  EXPECT_EQ(ec->reset_component(writer), RTC::BAD_PARAMETER);
  // Asking for the state raises no error for a stranger: it gets CREATED_STATE.
  EXPECT_EQ(ec->get_component_state(writer), RTC::CREATED_STATE);

  // ACTIVE
  EXPECT_EQ(ec->activate_component(reader), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ec->reset_component(reader), RTC::PRECONDITION_NOT_MET);
  // The call waits for the change to be applied, so its duration is bounded: a few periods of 10
  // ms are expected, and 2 seconds leaves ample room on a busy machine.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ec->deactivate_component(reader), RTC::RTC_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // INACTIVE: deactivate_component returned once it was.
  EXPECT_EQ(ec->get_component_state(reader), RTC::INACTIVE_STATE);
  EXPECT_EQ(ec->deactivate_component(reader), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ec->reset_component(reader), RTC::PRECONDITION_NOT_MET);
  // ERROR: onExecute fails once active.
  setParameter("fail", "1");
  // The activation itself succeeds. The failure comes only when onExecute runs, which is why the
  // ERROR state has to be waited for.
  EXPECT_EQ(ec->activate_component(reader), RTC::RTC_OK);
  ASSERT_EQ(waitFor(RTC::ERROR_STATE), RTC::ERROR_STATE);
  // In ERROR neither activating nor deactivating is accepted; the reset below is the way out. The
  // configuration can still be changed meanwhile, as the next setParameter shows.
  EXPECT_EQ(ec->activate_component(reader), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ec->deactivate_component(reader), RTC::PRECONDITION_NOT_MET);
  setParameter("fail", "0");
  EXPECT_EQ(ec->reset_component(reader), RTC::RTC_OK);
  // The reset is accepted at once and applied later, unlike deactivate_component. It leads to
  // INACTIVE, not back to ACTIVE.
  EXPECT_EQ(waitFor(RTC::INACTIVE_STATE), RTC::INACTIVE_STATE);
}

TEST_F(ToolView, ConfigurationSetsAndTheNotAvailableRule) {
  SDOPackage::Configuration_var config = reader->get_configuration();
  SDOPackage::ConfigurationSetList_var sets = config->get_configuration_sets();
  ASSERT_EQ(sets->length(), 1u);
  EXPECT_STREQ(sets[0].id.in(), "default");
  EXPECT_EQ(stringProperty(sets[0].configuration_data, "label"), "got");
  EXPECT_EQ(stringProperty(sets[0].configuration_data, "read"), "1");
  // Values travel as strings inside the Any even when they look like numbers, as "1" does for
  // read. A client that inserted a number would send another type.
  EXPECT_EQ(sets[0].configuration_data[0].value.type()->kind(), CORBA::tk_string);
  EXPECT_EQ(SDOPackage::NVList_var(config->get_configuration_parameter_values())->length(), 0u);

  // A copy on the client's side: the edit below reaches the component only through
  // set_configuration_set_values.
  SDOPackage::ConfigurationSet_var active = config->get_active_configuration_set();
  EXPECT_STREQ(active->id.in(), "default");
  for (CORBA::ULong i = 0; i < active->configuration_data.length(); ++i)
    if (std::string("label") == active->configuration_data[i].name.in())
      active->configuration_data[i].value <<= "seen";
  EXPECT_TRUE(config->set_configuration_set_values(active.in()));
  // Set but not activated: no active set, and the component still labels "got".
  EXPECT_THROW(config->get_active_configuration_set(), SDOPackage::NotAvailable);
  // Asked for by its id, the set already shows the stored value, although it is not active.
  EXPECT_EQ(
      stringProperty(SDOPackage::ConfigurationSet_var(config->get_configuration_set("default"))
                         ->configuration_data,
                     "label"),
      "seen");
  EXPECT_TRUE(config->activate_configuration_set("default"));
  EXPECT_EQ(stringProperty(SDOPackage::ConfigurationSet_var(config->get_active_configuration_set())
                               ->configuration_data,
                           "label"),
            "seen");
  // The same value read by a second client, the command line tool, which finds the component
  // through the naming service.
  EXPECT_EQ(rtmCtl(ns.address(), {"conf", "ProbeReader0", "label"}).out, "seen\n");

  EXPECT_THROW(config->activate_configuration_set("nope"), SDOPackage::InvalidParameter);
  EXPECT_THROW(config->activate_configuration_set("__widget__"), SDOPackage::InvalidParameter);
  // An unknown id is reported differently by the two calls: InvalidParameter when activating,
  // InternalError when reading.
  EXPECT_THROW(config->get_configuration_set("nope"), SDOPackage::InternalError);
  SDOPackage::ConfigurationSet unnamed;
  unnamed.id = "";
  EXPECT_THROW(config->set_configuration_set_values(unnamed), SDOPackage::InvalidParameter);
}

TEST_F(ToolView, ExitEndsTheComponentAndItsLastOneTheProcess) {
  // Ends one of two components. The process must survive it, since the reader still lives there.
  EXPECT_EQ(writer->exit(), RTC::RTC_OK);
  ASSERT_TRUE(waitForState(ns, "ProbeReader0", "ACTIVE"));
  // The writer may still answer for a moment after exit() has returned, so its disappearance is
  // polled for. On a timeout the loop just ends, and the listing check below reports the failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rtmCtl(ns.address(), {"state", "ProbeWriter0"}).status == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(rtmCtl(ns.address(), {"ls"}).out.find("ProbeReader0.rtc"), std::string::npos);
  EXPECT_EQ(rtmCtl(ns.address(), {"ls"}).out.find("ProbeWriter0.rtc"), std::string::npos);
  // Checked before the reader is told to exit, because after that the process is expected to end.
  EXPECT_TRUE(host->running());
  EXPECT_EQ(rtmCtl(ns.address(), {"exit", "ProbeReader0"}).status, 0);
  // Waits for the process itself. Status 0 means that it ended normally once its last component
  // was gone, without being killed.
  EXPECT_EQ(host->wait(), 0) << host->errors();
  // The name must be gone too: a binding left behind would point tools at a process that no longer
  // exists.
  EXPECT_EQ(rtmCtl(ns.address(), {"ls"}).out.find("ProbeReader0.rtc"), std::string::npos);
}

}  // namespace
