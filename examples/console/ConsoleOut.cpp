// ConsoleOut: prints each TimedLong that arrives on "in".
#include <rtm/idl/BasicDataTypeSkel.h>

#include <coil/Time.h>
#include <rtm/ConnectorListener.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/Manager.h>

#include <iostream>
#include <sstream>
#include <string>

// clang-format off
static const char* consoleout_spec[] = {
    "implementation_id", "ConsoleOut",
    "type_name",         "ConsoleOut",
    "description",       "Console output component",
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
  // The type is stored because operator() is not told which event it was called for; that is why
  // each event needs a listener object of its own.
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

// A separate class because these events carry no sample: the call gets only the connector's
// description, and the connector's name takes the place of the value.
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
  // Relies on the data listener types being numbered from 0 without gaps up to
  // CONNECTOR_DATA_LISTENER_NUM.
  for (int i = 0; i < RTC::CONNECTOR_DATA_LISTENER_NUM; ++i) {
    RTC::ConnectorDataListenerType type = static_cast<RTC::ConnectorDataListenerType>(i);
    port.addConnectorDataListener(type, new DataListener(who, type));
  }
  port.addConnectorListener(RTC::ON_CONNECT, new ConnListener(who, RTC::ON_CONNECT));
  port.addConnectorListener(RTC::ON_DISCONNECT, new ConnListener(who, RTC::ON_DISCONNECT));
}

class ConsoleOut : public RTC::DataFlowComponentBase {
 public:
  ConsoleOut(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_in(), m_inIn("in", m_in) {}

  virtual RTC::ReturnCode_t onInitialize() {
    addInPort("in", m_inIn);
    listenTo(m_inIn, "ConsoleOut");
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    // Empties the port in one cycle: with three samples waiting, three pairs of lines are printed.
    // Each read() overwrites m_in, so a sample has to be used before the next read.
    while (m_inIn.isNew()) {
      m_inIn.read();
      // Both lines are put together first and written in one go, to keep the listeners' output
      // from landing between a value and its time stamp.
      std::ostringstream lines;
      lines << "Received: " << m_in.data << "\n"
            << "TimeStamp: " << m_in.tm.sec << "[s] " << m_in.tm.nsec << "[ns]\n";
      std::cout << lines.str() << std::flush;
    }
    // Waits about 1 ms after emptying the port, also when nothing had arrived.
    coil::usleep(1000);
    return RTC::RTC_OK;
  }

 protected:
  // Declared before m_inIn because members are constructed in this order and the port's
  // constructor is handed this variable, which read() then fills.
  RTC::TimedLong m_in;
  RTC::InPort<RTC::TimedLong> m_inIn;
};

extern "C" {
void ConsoleOutInit(RTC::Manager* manager) {
  coil::Properties profile(consoleout_spec);
  manager->registerFactory(profile, RTC::Create<ConsoleOut>, RTC::Delete<ConsoleOut>);
}
}
