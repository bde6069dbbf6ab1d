// CommandMonitor: receives joint commands on "u" and prints each sample that
// differs from the one printed before, as one line: "u" and every element
// with enough digits to read the double back exactly.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <coil/Properties.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/Manager.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* command_monitor_spec[] = {
    "implementation_id", "CommandMonitor",
    "type_name",         "CommandMonitor",
    "description",       "Prints every distinct sample received on u",
    "version",           "1.0.0",
    "vendor",            "Ormund",
    "category",          "Test",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

class CommandMonitor : public RTC::DataFlowComponentBase {
 public:
  explicit CommandMonitor(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_uIn("u", m_u), m_printedAny(false) {}

 protected:
  RTC::ReturnCode_t onInitialize() {
    addInPort("u", m_uIn);
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    while (m_uIn.isNew()) {
      if (!m_uIn.read()) break;
      std::vector<double> sample;
      for (CORBA::ULong i = 0; i < m_u.data.length(); ++i) sample.push_back(m_u.data[i]);
      if (m_printedAny && sample == m_last) continue;
      std::string line = "u";
      char number[40];
      for (std::size_t i = 0; i < sample.size(); ++i) {
        std::snprintf(number, sizeof(number), " %.17g", sample[i]);
        line += number;
      }
      line += "\n";
      // One write per line, so that it does not mix with other output.
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
      m_last.swap(sample);
      m_printedAny = true;
    }
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedDoubleSeq m_u;
  RTC::InPort<RTC::TimedDoubleSeq> m_uIn;
  std::vector<double> m_last;
  bool m_printedAny;
};

}  // namespace

extern "C" {

DLL_EXPORT void CommandMonitorInit(RTC::Manager* manager) {
  coil::Properties profile(command_monitor_spec);
  manager->registerFactory(profile, RTC::Create<CommandMonitor>, RTC::Delete<CommandMonitor>);
}
}
