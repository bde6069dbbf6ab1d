// Pelorine: the arm teleoperation controller. Buttons (and, on a six-axis
// joystick, two trigger axes) select one joint or the gripper; the stick
// becomes that joint's velocity command on "u".
#ifndef PELORINE_H
#define PELORINE_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <coil/Properties.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

#include <vector>

class Pelorine : public RTC::DataFlowComponentBase {
 public:
  Pelorine(RTC::Manager* manager);
  virtual ~Pelorine();

  virtual RTC::ReturnCode_t onInitialize();
  virtual RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id);
  virtual RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id);
  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id);

  void setButton();
  void setAnalogToButton();

 private:
  enum { NUM_SLOTS = 13, NUM_PREV_AXES = 6 };

  RTC::TimedString m_controllerType;
  RTC::InPort<RTC::TimedString> m_controllerTypeIn;
  RTC::TimedDoubleSeq m_analog;
  RTC::InPort<RTC::TimedDoubleSeq> m_analogIn;
  RTC::TimedULong m_button;
  RTC::InPort<RTC::TimedULong> m_buttonIn;
  RTC::TimedDoubleSeq m_q;
  RTC::InPort<RTC::TimedDoubleSeq> m_qIn;
  RTC::TimedDoubleSeq m_u;
  RTC::OutPort<RTC::TimedDoubleSeq> m_uOut;

  std::vector<float> m_axes;
  bool m_selected[NUM_SLOTS];
  long long m_prevButton;
  long long m_buttonCode;
  double m_prevAnalog[NUM_PREV_AXES];
  unsigned int m_debugMode;
};

extern "C" {
DLL_EXPORT void PelorineInit(RTC::Manager* manager);
}

#endif
