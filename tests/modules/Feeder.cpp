// Feeder: a component module for the host tests. Each cycle it writes a
// held button and a pushed stick on "Button" and "Analog"; whenever the
// command it receives on "u" changes, it prints it on standard output, as
// it prints its exit callbacks.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <coil/Properties.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* feeder_spec[] = {"implementation_id",
                             "Feeder",
                             "type_name",
                             "Feeder",
                             "description",
                             "Feeder",
                             "version",
                             "1.0.0",
                             "category",
                             "Category",
                             "conf.default.button",
                             "0",
                             ""};
// clang-format on

// One whole line per call, so lines of different threads never mix.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class Feeder : public RTC::DataFlowComponentBase {
 public:
  explicit Feeder(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_buttonOut("Button", m_button),
        m_analogOut("Analog", m_analog),
        m_uIn("u", m_u),
        m_buttonValue(0) {}

  RTC::ReturnCode_t onInitialize() {
    addOutPort("Button", m_buttonOut);
    addOutPort("Analog", m_analogOut);
    addInPort("u", m_uIn);
    bindParameter("button", m_buttonValue, "0");
    m_analog.data.length(4);
    for (CORBA::ULong i = 0; i < 4; ++i) m_analog.data[i] = 0.0;
    m_analog.data[1] = 0.5;
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    m_button.data = m_buttonValue;
    m_buttonOut.write();
    m_analogOut.write();
    if (m_uIn.isNew()) {
      m_uIn.read();
      std::ostringstream line;
      line << getInstanceName() << " received u:";
      for (CORBA::ULong i = 0; i < m_u.data.length(); ++i) line << " " << m_u.data[i];
      if (line.str() != m_lastLine) {
        m_lastLine = line.str();
        say(m_lastLine);
      }
    }
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onActivated(RTC::UniqueId) { return note("onActivated"); }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) { return note("onDeactivated"); }
  RTC::ReturnCode_t onShutdown(RTC::UniqueId) { return note("onShutdown"); }
  RTC::ReturnCode_t onFinalize() { return note("onFinalize"); }

 private:
  RTC::ReturnCode_t note(const char* callback) {
    say(std::string(getInstanceName()) + " " + callback);
    return RTC::RTC_OK;
  }

  RTC::TimedULong m_button;
  RTC::OutPort<RTC::TimedULong> m_buttonOut;
  RTC::TimedDoubleSeq m_analog;
  RTC::OutPort<RTC::TimedDoubleSeq> m_analogOut;
  RTC::TimedDoubleSeq m_u;
  RTC::InPort<RTC::TimedDoubleSeq> m_uIn;
  unsigned int m_buttonValue;
  std::string m_lastLine;
};

}  // namespace

extern "C" {
DLL_EXPORT void FeederInit(RTC::Manager* manager) {
  coil::Properties profile(feeder_spec);
  manager->registerFactory(profile, RTC::Create<Feeder>, RTC::Delete<Feeder>);
}
}
