// Quandrel: the joystick source. While active it holds a joystick reader
// and publishes every axis on "Analog" and the pressed buttons as a bit
// mask on "Button", once per cycle.
#ifndef QUANDREL_H
#define QUANDREL_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <coil/Properties.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>
#include <cnoid/Joystick>

#include <string>

class Quandrel : public RTC::DataFlowComponentBase {
 public:
  Quandrel(RTC::Manager* manager);
  virtual ~Quandrel();

  virtual RTC::ReturnCode_t onInitialize();
  virtual RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id);
  virtual RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id);
  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id);

 private:
  std::string m_device;
  unsigned int m_debugMode;
  RTC::TimedDoubleSeq m_analog;
  RTC::OutPort<RTC::TimedDoubleSeq> m_analogOut;
  RTC::TimedULong m_button;
  RTC::OutPort<RTC::TimedULong> m_buttonOut;
  RTC::TimedString m_controllerType;
  RTC::OutPort<RTC::TimedString> m_controllerTypeOut;
  cnoid::Joystick* m_joystick;
  long long m_buttonWeight;
};

extern "C" {
DLL_EXPORT void QuandrelInit(RTC::Manager* manager);
}

#endif
