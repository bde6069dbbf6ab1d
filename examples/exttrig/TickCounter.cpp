// TickCounter: counts the periods its context runs. On an
// ExtTrigExecutionContext (see rtc.conf) a period runs only when someone
// calls tick() on the context: TickTrigger does.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <iostream>

// clang-format off
static const char* tickcounter_spec[] = {
    "implementation_id", "TickCounter",
    "type_name",         "TickCounter",
    "description",       "Counts the periods of an externally triggered context",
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

class TickCounter : public RTC::DataFlowComponentBase {
 public:
  TickCounter(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager), m_count(0) {}

  virtual RTC::ReturnCode_t onActivated(RTC::UniqueId) {
    std::cout << "activated" << std::endl;
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    std::cout << "period " << ++m_count << std::endl;
    return RTC::RTC_OK;
  }

 private:
  unsigned long m_count;
};

extern "C" {
void TickCounterInit(RTC::Manager* manager) {
  coil::Properties profile(tickcounter_spec);
  manager->registerFactory(profile, RTC::Create<TickCounter>, RTC::Delete<TickCounter>);
}
}
