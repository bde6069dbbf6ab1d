/*
 * Receives joystick samples through two in-ports and hands over the newest on request. Each take
 * call empties its port into the variable bound to that port, then copies the result out.
 */
#include "RecorderPorts.h"

#include <frame/ArmFrame.h>

namespace armsim {

namespace {

// clang-format off
const char* const kProfile[] = {
    "implementation_id", "ArmSimRecorder",
    "type_name",         "ArmSimRecorder",
    "description",       "arm-sim's in-ports for recording a joystick source of another process",
    "version",           "1.0.0",
    "vendor",            "arm-sim",
    "category",          "Recorder",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

}  // namespace

RecorderPorts::RecorderPorts(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_analogIn(armframe::kAnalogPort, m_analog),
      m_buttonIn(armframe::kButtonPort, m_button) {}

RTC::ReturnCode_t RecorderPorts::onInitialize() {
  addInPort(armframe::kAnalogPort, m_analogIn);
  addInPort(armframe::kButtonPort, m_buttonIn);
  return RTC::RTC_OK;
}

bool RecorderPorts::takeAnalog(std::vector<double>& axes) {
  // read() has to stand left of the ||: the other way round, the first success would skip every
  // later read, isNew() would stay true and the loop would not end.
  bool any = false;
  while (m_analogIn.isNew()) any = m_analogIn.read() || any;
  if (!any) return false;
  axes.assign(m_analog.data.get_buffer(), m_analog.data.get_buffer() + m_analog.data.length());
  return true;
}

bool RecorderPorts::takeButtons(unsigned long& mask) {
  bool any = false;
  while (m_buttonIn.isNew()) any = m_buttonIn.read() || any;
  // With nothing new the caller's mask keeps its old value, so the return value alone tells
  // whether it is current.
  if (any) mask = m_button.data;
  return any;
}

// Must run before a component of this type is created by name.
void RecorderPorts::registerType(RTC::Manager& manager) {
  coil::Properties profile(kProfile);
  manager.registerFactory(profile, RTC::Create<RecorderPorts>, RTC::Delete<RecorderPorts>);
}

}  // namespace armsim
