// A writer and a reader that report every event their ports' listeners
// hear, one line each on standard output, for the listener tests:
// "<writer|reader> <EVENT> <sample>" for the data listeners and
// "<writer|reader> <EVENT> <connector name>" for the others. The writer
// writes 1, 2, 3, ... each cycle and prints "wrote N"; the reader reads
// what is new and prints "read N"; the puller reads once a cycle, for pull
// connections.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/ConnectorListener.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

#include <iostream>
#include <mutex>
#include <string>

namespace {

// Lines from the ORB's threads, the publisher's and the component's.
std::mutex g_output;

void report(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_output);
  std::cout << line << std::endl;
}

class DataReport : public RTC::ConnectorDataListenerT<RTC::TimedLong> {
 public:
  DataReport(const char* side, RTC::ConnectorDataListenerType type) : m_side(side), m_type(type) {}
  void operator()(const RTC::ConnectorInfo&, const RTC::TimedLong& data) {
    report(m_side + " " + toString(m_type) + " " + std::to_string(data.data));
  }

 private:
  std::string m_side;
  RTC::ConnectorDataListenerType m_type;
};

class Report : public RTC::ConnectorListener {
 public:
  Report(const char* side, RTC::ConnectorListenerType type) : m_side(side), m_type(type) {}
  void operator()(const RTC::ConnectorInfo& info) {
    report(m_side + " " + toString(m_type) + " " + info.name);
  }

 private:
  std::string m_side;
  RTC::ConnectorListenerType m_type;
};

template <class Port>
void listenToAll(Port& port, const char* side) {
  for (int t = 0; t < RTC::CONNECTOR_DATA_LISTENER_NUM; ++t) {
    const RTC::ConnectorDataListenerType type = static_cast<RTC::ConnectorDataListenerType>(t);
    port.addConnectorDataListener(type, new DataReport(side, type));
  }
  for (int t = 0; t < RTC::CONNECTOR_LISTENER_NUM; ++t) {
    const RTC::ConnectorListenerType type = static_cast<RTC::ConnectorListenerType>(t);
    port.addConnectorListener(type, new Report(side, type));
  }
}

// clang-format off
const char* event_writer_spec[] = {
    "implementation_id", "EventWriter",
    "type_name",         "EventWriter",
    "description",       "Writes a counter and reports its port's events",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Probe",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
const char* event_reader_spec[] = {
    "implementation_id", "EventReader",
    "type_name",         "EventReader",
    "description",       "Reads a counter and reports its port's events",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Probe",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

class EventWriter : public RTC::DataFlowComponentBase {
 public:
  explicit EventWriter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_value(), m_out("out", m_value) {}

  RTC::ReturnCode_t onInitialize() {
    addOutPort("out", m_out);
    listenToAll(m_out, "writer");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    ++m_value.data;
    report("wrote " + std::to_string(m_value.data) + " " + (m_out.write() ? "1" : "0"));
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedLong m_value;
  RTC::OutPort<RTC::TimedLong> m_out;
};

class EventReader : public RTC::DataFlowComponentBase {
 public:
  explicit EventReader(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_value(), m_in("in", m_value) {}

  RTC::ReturnCode_t onInitialize() {
    addInPort("in", m_in);
    listenToAll(m_in, "reader");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    while (m_in.isNew()) {
      m_in.read();
      report("read " + std::to_string(m_value.data));
    }
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedLong m_value;
  RTC::InPort<RTC::TimedLong> m_in;
};

// A reader of pull connections: one read() a cycle, "read N" when it took one.
class EventPuller : public RTC::DataFlowComponentBase {
 public:
  explicit EventPuller(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_value(), m_in("in", m_value) {}

  RTC::ReturnCode_t onInitialize() {
    addInPort("in", m_in);
    listenToAll(m_in, "reader");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    if (m_in.read()) {
      report("read " + std::to_string(m_value.data));
    } else if (m_in.getStatus(0) != m_failure) {
      m_failure = m_in.getStatus(0);  // "read failed N", when the reason changes
      report("read failed " + std::to_string(static_cast<int>(m_failure)));
    }
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedLong m_value;
  RTC::InPort<RTC::TimedLong> m_in;
  RTC::DataPortStatus::Enum m_failure = RTC::DataPortStatus::PORT_OK;
};

// clang-format off
const char* event_puller_spec[] = {
    "implementation_id", "EventPuller",
    "type_name",         "EventPuller",
    "description",       "Reads a counter over pull and reports its port's events",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Probe",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

}  // namespace

extern "C" {

DLL_EXPORT void EventProbeInit(RTC::Manager* manager) {
  coil::Properties writer(event_writer_spec);
  manager->registerFactory(writer, RTC::Create<EventWriter>, RTC::Delete<EventWriter>);
  coil::Properties reader(event_reader_spec);
  manager->registerFactory(reader, RTC::Create<EventReader>, RTC::Delete<EventReader>);
  coil::Properties puller(event_puller_spec);
  manager->registerFactory(puller, RTC::Create<EventPuller>, RTC::Delete<EventPuller>);
}
}
