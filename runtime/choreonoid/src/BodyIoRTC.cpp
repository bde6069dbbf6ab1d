/*
 * Supplies do-nothing defaults for a body I/O component's hooks: those returning bool report
 * success, the void ones are empty, and onInitialize(Body*) answers UNSUPPORTED.
 */
#include <cnoid/BodyIoRTC>

namespace cnoid {

BodyIoRTC::BodyIoRTC(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
BodyIoRTC::~BodyIoRTC() {}

RTC::ReturnCode_t BodyIoRTC::onInitialize(Body*) { return RTC::UNSUPPORTED; }
bool BodyIoRTC::initializeIO(ControllerIO*) { return true; }
bool BodyIoRTC::initializeSimulation(ControllerIO*) { return true; }
bool BodyIoRTC::startSimulation() { return true; }
void BodyIoRTC::inputFromSimulator() {}
void BodyIoRTC::outputToSimulator() {}
void BodyIoRTC::stopSimulation() {}

}  // namespace cnoid
