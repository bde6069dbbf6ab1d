// ConsoleIn: reads one number a cycle from standard input and writes it on
// "out" (TimedLong). At the end of the input it writes nothing more.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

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

class ConsoleIn : public RTC::DataFlowComponentBase {
 public:
  ConsoleIn(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_out(), m_outOut("out", m_out) {}

  virtual RTC::ReturnCode_t onInitialize() {
    addOutPort("out", m_outOut);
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
