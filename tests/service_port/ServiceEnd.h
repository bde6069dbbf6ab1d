// The in-process tests' component: one service port whose interfaces its
// creation arguments name, in order, and a way to call each consumer.
//
//   ServiceEnd?instance_name=C0&interfaces=r:echo0:EchoService,p:log:Logger
//
// "p:NAME:TYPE" registers a provider of Probe::EchoService (it answers
// "<instance>/<NAME>: <message>"), "r:NAME:TYPE" a consumer of it. The port
// is named by "port" (default EchoService); "data=1" adds a data in-port
// "data" beside it.
#ifndef SERVICE_PORT_SERVICEEND_H
#define SERVICE_PORT_SERVICEEND_H

// clang-format off
#include <rtm/idl/BasicDataTypeSkel.h>
#include "EchoServiceSkel.h"
// clang-format on

#include <rtm/CorbaConsumer.h>
#include <rtm/CorbaPort.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>

#include <memory>
#include <string>
#include <vector>

namespace servicetest {

class EchoServant : public virtual POA_Probe::EchoService,
                    public virtual PortableServer::RefCountServantBase {
 public:
  explicit EchoServant(const std::string& label) : m_label(label) {}
  char* echo(const char* msg) override;
  Probe::EchoList* get_echo_history() override { return new Probe::EchoList; }

 private:
  const std::string m_label;
};

class ServiceEnd : public RTC::DataFlowComponentBase {
 public:
  explicit ServiceEnd(RTC::Manager* manager);
  RTC::ReturnCode_t onInitialize() override;

  // The reply of the consumer `index` (registration order among consumers)
  // to `message`, or the name of the exception the call raised.
  std::string call(std::size_t index, const std::string& message = "hi");
  RTC::CorbaPort& port() { return *m_port; }
  // What each registerProvider / registerConsumer answered, in order.
  std::vector<bool> registered;
  // Seen in onInitialize: its context's CORBA object, and the protected
  // members the framework fills once the component has its object.
  bool contextAtInit = false, objectAtInit = false;
  std::string profileNameAtInit;

 private:
  std::unique_ptr<RTC::CorbaPort> m_port;
  std::vector<std::unique_ptr<EchoServant> > m_servants;
  std::vector<std::unique_ptr<RTC::CorbaConsumer<Probe::EchoService> > > m_consumers;
  RTC::TimedLong m_data;
  RTC::InPort<RTC::TimedLong> m_dataIn;
};

RTC::RTObject_impl* createServiceEnd(RTC::Manager* manager);
void deleteServiceEnd(RTC::RTObject_impl* rtc);
extern const char* const kServiceEndProfile[];

}  // namespace servicetest

#endif
