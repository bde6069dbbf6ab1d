// Tessavar: the simulated arm's body I/O. Publishes the eleven joint
// angles on "q" every step and servoes the joints towards targets
// integrated from the velocity commands on "u".
#ifndef TESSAVAR_H
#define TESSAVAR_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <coil/Properties.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>
#include <cnoid/Body>
#include <cnoid/BodyIoRTC>
#include <cnoid/ControllerIO>
#include <cnoid/Link>

#include "frame/ArmFrame.h"

class Tessavar : public cnoid::BodyIoRTC {
 public:
  Tessavar(RTC::Manager* manager);
  virtual ~Tessavar();

  virtual bool initializeIO(cnoid::ControllerIO* io);
  virtual bool initializeSimulation(cnoid::ControllerIO* io);
  virtual void inputFromSimulator();
  virtual void outputToSimulator();

 private:
  enum { NUM_JOINTS = armframe::kNumJoints };

  cnoid::BodyPtr m_body;
  cnoid::Link* m_links[NUM_JOINTS];
  RTC::TimedDoubleSeq m_u;
  RTC::InPort<RTC::TimedDoubleSeq> m_uIn;
  RTC::TimedDoubleSeq m_q;
  RTC::OutPort<RTC::TimedDoubleSeq> m_qOut;
  double m_targetAngles[NUM_JOINTS];
  double m_lastAngles[NUM_JOINTS];
};

extern "C" {
DLL_EXPORT void TessavarInit(RTC::Manager* manager);
}

#endif
