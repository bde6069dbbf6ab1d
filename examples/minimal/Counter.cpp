// Counter: a minimal component. Each cycle it writes the next number on
// "out" and prints what arrived on "in"; connect the two to watch it count.
// The data types' header comes first, in a block of its own: the port
// templates need its operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

#include <iostream>

class Counter : public RTC::DataFlowComponentBase {
 public:
  Counter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_in(),
        m_inIn("in", m_in),
        m_out(),
        m_outOut("out", m_out) {}

  virtual RTC::ReturnCode_t onInitialize() {
    addInPort("in", m_inIn);
    addOutPort("out", m_outOut);
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onActivated(RTC::UniqueId) {
    m_out.data = 0;
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    if (m_inIn.isNew()) {
      m_inIn.read();
      std::cout << getInstanceName() << " received " << m_in.data << std::endl;
    }
    m_out.data += 1;
    m_outOut.write();
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedLong m_in;
  RTC::InPort<RTC::TimedLong> m_inIn;
  RTC::TimedLong m_out;
  RTC::OutPort<RTC::TimedLong> m_outOut;
};

// clang-format off
static const char* counter_spec[] = {
    "implementation_id", "Counter",
    "type_name",         "Counter",
    "description",       "Counts on out, prints what arrives on in",
    "version",           "1.0.0",
    "vendor",            "example",
    "category",          "Example",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

// The entry a manager calls after loading Counter.so.
extern "C" DLL_EXPORT void CounterInit(RTC::Manager* manager) {
  coil::Properties profile(counter_spec);
  manager->registerFactory(profile, RTC::Create<Counter>, RTC::Delete<Counter>);
}
