// A reader for the cross-process tests. While active it reads every new
// sample of its TimedDoubleSeq in-port "in" and prints
// "<label> <data[0]> <length>". Parameters: read (0 leaves the samples in
// the buffer), label, fail (1 makes onExecute fail, for the ERROR state).
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/Manager.h>

#include <iostream>
#include <string>

namespace {

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* probe_reader_spec[] = {
    "implementation_id", "ProbeReader",
    "type_name",         "ProbeReader",
    "description",       "Prints what arrives, for tests",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Probe",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "4",
    "language",          "C++",
    "lang_type",         "compile",
    "conf.default.read", "1",
    "conf.default.label", "got",
    "conf.default.fail", "0",
    ""};
// clang-format on

class ProbeReader : public RTC::DataFlowComponentBase {
 public:
  explicit ProbeReader(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_value(),
        m_valueIn("in", m_value),
        m_read(1),
        m_fail(0) {}

  RTC::ReturnCode_t onInitialize() {
    addInPort("in", m_valueIn);
    bindParameter("read", m_read, "1");
    bindParameter("label", m_label, "got");
    bindParameter("fail", m_fail, "0");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    if (m_fail) return RTC::RTC_ERROR;
    while (m_read && m_valueIn.isNew()) {
      m_valueIn.read();
      std::cout << m_label << " " << (m_value.data.length() ? m_value.data[0] : -1.0) << " "
                << m_value.data.length() << std::endl;
    }
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onReset(RTC::UniqueId) { return RTC::RTC_OK; }

 private:
  RTC::TimedDoubleSeq m_value;
  RTC::InPort<RTC::TimedDoubleSeq> m_valueIn;
  int m_read;
  std::string m_label;
  int m_fail;
};

}  // namespace

extern "C" {

DLL_EXPORT void ProbeReaderInit(RTC::Manager* manager) {
  coil::Properties profile(probe_reader_spec);
  manager->registerFactory(profile, RTC::Create<ProbeReader>, RTC::Delete<ProbeReader>);
}
}
