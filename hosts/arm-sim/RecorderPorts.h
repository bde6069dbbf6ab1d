// The recording's own in-ports, for a set-up whose joystick source runs in
// another process: a component of arm-sim, type "ArmSimRecorder", with
// in-ports "Analog" and "Button" that the source's out-ports are connected
// to (conf/arm-remote.conf creates one and preconnects it). It is never
// activated: the host takes what arrived at each step.
#ifndef ARMSIM_RECORDERPORTS_H
#define ARMSIM_RECORDERPORTS_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/InPort.h>
#include <rtm/Manager.h>

#include <vector>

namespace armsim {

class RecorderPorts : public RTC::DataFlowComponentBase {
 public:
  explicit RecorderPorts(RTC::Manager* manager);
  RTC::ReturnCode_t onInitialize() override;

  // The newest sample that arrived since the last call, if any came.
  bool takeAnalog(std::vector<double>& axes);
  bool takeButtons(unsigned long& mask);

  // Makes the type known to `manager`.
  static void registerType(RTC::Manager& manager);

 private:
  RTC::TimedDoubleSeq m_analog;
  RTC::InPort<RTC::TimedDoubleSeq> m_analogIn;
  RTC::TimedULong m_button;
  RTC::InPort<RTC::TimedULong> m_buttonIn;
};

}  // namespace armsim

#endif
