// ConfigSample: binds parameters of several types to configuration sets
// and prints them whenever they change. The sets are in ConfigSample.conf;
// switch with `rtm-ctl conf` or from the component's own code through
// m_configsets.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <coil/Time.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

// clang-format off
static const char* configsample_spec[] = {
    "implementation_id", "ConfigSample",
    "type_name",         "ConfigSample",
    "description",       "Configuration sets sample",
    "version",           "1.0.0",
    "vendor",            "examples",
    "category",          "example",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    "conf.default.int_param0", "0",
    "conf.default.int_param1", "1",
    "conf.default.double_param0", "0.11",
    "conf.default.str_param0", "hoge",
    ""};
// clang-format on

class ConfigSample : public RTC::DataFlowComponentBase {
 public:
  ConfigSample(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}

  virtual RTC::ReturnCode_t onInitialize() {
    // The last argument is the default in text form and equals the conf.default entry of the same
    // name in the table above, so change the two together. The members have no initial value of
    // their own; binding them here comes before onExecute reads them.
    bindParameter("int_param0", m_int_param0, "0");
    bindParameter("int_param1", m_int_param1, "1");
    bindParameter("double_param0", m_double_param0, "0.11");
    bindParameter("str_param0", m_str_param0, "hoge");
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onActivated(RTC::UniqueId) {
    // The composed line is never empty, so clearing this makes the first cycle after each
    // activation print even when nothing has changed.
    m_printed.clear();
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    // Changes are found by comparing the whole text, not value by value. The active set's id is
    // part of it, so switching between two sets with equal values still prints. A double is
    // compared as printed, with six significant digits: going from 0.11 to 0.1100001 prints
    // nothing.
    std::ostringstream now;
    now << "set " << m_configsets.getActiveId() << ": int_param0 " << m_int_param0
        << ", int_param1 " << m_int_param1 << ", double_param0 " << m_double_param0
        << ", str_param0 " << m_str_param0;
    if (now.str() != m_printed) {
      m_printed = now.str();
      std::cout << m_printed << std::endl;
    }
    // 1000 microseconds: a pause of about 1 ms in each cycle, printed or not.
    coil::usleep(1000);
    return RTC::RTC_OK;
  }

 protected:
  int m_int_param0;
  int m_int_param1;
  double m_double_param0;
  std::string m_str_param0;
  std::string m_printed;
};

extern "C" {
void ConfigSampleInit(RTC::Manager* manager) {
  coil::Properties profile(configsample_spec);
  manager->registerFactory(profile, RTC::Create<ConfigSample>, RTC::Delete<ConfigSample>);
}
}
