/*
 * Turns a component's creation properties into one service port with echo servants and consumers
 * on it, and lets a test call out through those consumers. onInitialize fills the lists that call
 * indexes, so it has to run first.
 */
#include "ServiceEnd.h"

#include <coil/stringutil.h>

namespace servicetest {

const char* const kServiceEndProfile[] = {
    "implementation_id", "ServiceEnd", "type_name", "ServiceEnd", "category", "Test", ""};

char* EchoServant::echo(const char* msg) {
  // The caller frees the reply with CORBA::string_free, hence a string_dup copy.
  return CORBA::string_dup((m_label + ": " + msg).c_str());
}

ServiceEnd::ServiceEnd(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager), m_data(), m_dataIn("data", m_data) {}

RTC::ReturnCode_t ServiceEnd::onInitialize() {
  const coil::Properties& props = getProperties();
  RTC::ExecutionContext_var context = getExecutionContext(0);
  contextAtInit = !CORBA::is_nil(context);
  objectAtInit = !CORBA::is_nil(m_objref) && !CORBA::is_nil(m_pORB) && !CORBA::is_nil(m_pPOA) &&
                 m_ecMine.length() == 1;
  profileNameAtInit = m_profile.instance_name.in();
  m_port.reset(new RTC::CorbaPort(props.getProperty("port", "EchoService").c_str()));
  for (const std::string& item : coil::split(props.getProperty("interfaces"), ",", true)) {
    const coil::vstring parts = coil::split(item, ":");
    // "r:echo0:EchoService" gives three parts; any other count fails initialization before addPort
    // is reached.
    if (parts.size() != 3) return RTC::BAD_PARAMETER;
    if (parts[0] == "p") {
      m_servants.emplace_back(new EchoServant(std::string(getInstanceName()) + "/" + parts[1]));
      registered.push_back(
          m_port->registerProvider(parts[1].c_str(), parts[2].c_str(), *m_servants.back()));
    } else {
      // The consumer is stored even if its registration is refused, so call's index counts every
      // consumer entry in the argument.
      m_consumers.emplace_back(new RTC::CorbaConsumer<Probe::EchoService>);
      registered.push_back(
          m_port->registerConsumer(parts[1].c_str(), parts[2].c_str(), *m_consumers.back()));
    }
  }
  addPort(*m_port);
  if (props.getProperty("data") == "1") addInPort("data", m_dataIn);
  return RTC::RTC_OK;
}

std::string ServiceEnd::call(std::size_t index, const std::string& message) {
  try {
    // A bad index throws std::out_of_range, which passes the handler below and reaches the test.
    CORBA::String_var reply = (*m_consumers.at(index))->echo(message.c_str());
    return reply.in();
  } catch (const CORBA::SystemException& e) {
    return e._name();
  }
}

RTC::RTObject_impl* createServiceEnd(RTC::Manager* manager) { return new ServiceEnd(manager); }
void deleteServiceEnd(RTC::RTObject_impl* rtc) { delete rtc; }

}  // namespace servicetest
