// ConsoleIn: reads one number a cycle from standard input and writes it on
// "out" (TimedLong). At the end of the input it writes nothing more.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/ConnectorListener.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

#include <iostream>
#include <sstream>
#include <string>

// clang-format off
static const char* consolein_spec[] = {
    "implementation_id", "ConsoleIn",
    "type_name",         "ConsoleIn",
    "description",       "Console input component",
    "version",           "1.0.0",
    "vendor",            "examples",
    "category",          "example",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

// Prints every event its port hears: "<component> <EVENT> <value>" for the
// data events, "<component> <EVENT> <connector name>" for the others.
class DataListener : public RTC::ConnectorDataListenerT<RTC::TimedLong> {
 public:
  DataListener(const char* who, RTC::ConnectorDataListenerType type) : m_who(who), m_type(type) {}
  virtual ~DataListener() {}
  virtual void operator()(const RTC::ConnectorInfo&, const RTC::TimedLong& data) {
    // One write per line: the listeners run on other threads than the prints.
    std::ostringstream line;
    line << m_who << " " << toString(m_type) << " " << data.data << "\n";
    std::cout << line.str() << std::flush;
  }

 private:
  std::string m_who;
  RTC::ConnectorDataListenerType m_type;
};

class ConnListener : public RTC::ConnectorListener {
 public:
  ConnListener(const char* who, RTC::ConnectorListenerType type) : m_who(who), m_type(type) {}
  virtual ~ConnListener() {}
  virtual void operator()(const RTC::ConnectorInfo& info) {
    std::ostringstream line;
    line << m_who << " " << toString(m_type) << " " << info.name << "\n";
    std::cout << line.str() << std::flush;
  }

 private:
  std::string m_who;
  RTC::ConnectorListenerType m_type;
};

// The port owns the listeners (autoclean) and deletes them when it goes.
template <class Port>
void listenTo(Port& port, const char* who) {
  for (int i = 0; i < RTC::CONNECTOR_DATA_LISTENER_NUM; ++i) {
    RTC::ConnectorDataListenerType type = static_cast<RTC::ConnectorDataListenerType>(i);
    port.addConnectorDataListener(type, new DataListener(who, type));
  }
  port.addConnectorListener(RTC::ON_CONNECT, new ConnListener(who, RTC::ON_CONNECT));
  port.addConnectorListener(RTC::ON_DISCONNECT, new ConnListener(who, RTC::ON_DISCONNECT));
}

class ConsoleIn : public RTC::DataFlowComponentBase {
 public:
  ConsoleIn(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_out(), m_outOut("out", m_out) {}

  virtual RTC::ReturnCode_t onInitialize() {
    addOutPort("out", m_outOut);
    listenTo(m_outOut, "ConsoleIn");
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    std::cout << "Please input number: " << std::flush;
    long value;
    if (!(std::cin >> value)) return RTC::RTC_OK;  // no more input
    m_out.data = value;
    std::cout << "Sending to subscriber: " << m_out.data << std::endl;
    m_outOut.write();
    return RTC::RTC_OK;
  }

 protected:
  RTC::TimedLong m_out;
  RTC::OutPort<RTC::TimedLong> m_outOut;
};

extern "C" {
void ConsoleInInit(RTC::Manager* manager) {
  coil::Properties profile(consolein_spec);
  manager->registerFactory(profile, RTC::Create<ConsoleIn>, RTC::Delete<ConsoleIn>);
}
}
