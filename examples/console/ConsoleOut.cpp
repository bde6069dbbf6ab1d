// ConsoleOut: prints each TimedLong that arrives on "in".
#include <rtm/idl/BasicDataTypeSkel.h>

#include <coil/Time.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/Manager.h>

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

class ConsoleOut : public RTC::DataFlowComponentBase {
 public:
  ConsoleOut(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_in(), m_inIn("in", m_in) {}

  virtual RTC::ReturnCode_t onInitialize() {
    addInPort("in", m_inIn);
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    while (m_inIn.isNew()) {
      m_inIn.read();
      std::cout << "Received: " << m_in.data << std::endl;
      std::cout << "TimeStamp: " << m_in.tm.sec << "[s] " << m_in.tm.nsec << "[ns]" << std::endl;
    }
    coil::usleep(1000);
    return RTC::RTC_OK;
  }

 protected:
  RTC::TimedLong m_in;
  RTC::InPort<RTC::TimedLong> m_inIn;
};

extern "C" {
void ConsoleOutInit(RTC::Manager* manager) {
  coil::Properties profile(consoleout_spec);
  manager->registerFactory(profile, RTC::Create<ConsoleOut>, RTC::Delete<ConsoleOut>);
}
}
