// A writer for the cross-process tests. Each cycle it publishes its cycle
// count as an 11-double TimedDoubleSeq on "out" (data[i] = count + i, the
// shape of a joint command) and as a TimedULong on "count", and prints
// "wrote <count> <1|0>" with what write() on "out" returned.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

#include <iostream>

namespace {

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* probe_writer_spec[] = {
    "implementation_id", "ProbeWriter",
    "type_name",         "ProbeWriter",
    "description",       "Publishes a counter, for tests",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Probe",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "4",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

class ProbeWriter : public RTC::DataFlowComponentBase {
 public:
  explicit ProbeWriter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_value(),
        m_valueOut("out", m_value),
        m_count(),
        m_countOut("count", m_count),
        m_cycle(0) {}

  RTC::ReturnCode_t onInitialize() {
    addOutPort("out", m_valueOut);
    addOutPort("count", m_countOut);
    m_value.data.length(11);
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    ++m_cycle;
    for (CORBA::ULong i = 0; i < m_value.data.length(); ++i) m_value.data[i] = m_cycle + i;
    m_value.tm.sec = m_cycle;
    m_count.data = m_cycle;
    const bool written = m_valueOut.write();
    m_countOut.write();
    std::cout << "wrote " << m_cycle << " " << (written ? 1 : 0) << std::endl;
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedDoubleSeq m_value;
  RTC::OutPort<RTC::TimedDoubleSeq> m_valueOut;
  RTC::TimedULong m_count;
  RTC::OutPort<RTC::TimedULong> m_countOut;
  unsigned long m_cycle;
};

}  // namespace

extern "C" {

DLL_EXPORT void ProbeWriterInit(RTC::Manager* manager) {
  coil::Properties profile(probe_writer_spec);
  manager->registerFactory(profile, RTC::Create<ProbeWriter>, RTC::Delete<ProbeWriter>);
}
}
