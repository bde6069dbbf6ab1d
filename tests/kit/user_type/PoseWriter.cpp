// Publishes a Demo::TimedPose on "pose" every cycle: x counts the cycles,
// the joints are x + 0.5 and x + 1.5, the frame is "base".
// The data types first: the port templates see only the Any operators declared before them.
#include "Pose.hh"

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

namespace {

// clang-format off
const char* pose_writer_spec[] = {
    "implementation_id", "PoseWriter",
    "type_name",         "PoseWriter",
    "description",       "Publishes a pose of a type of its own",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Example",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

class PoseWriter : public RTC::DataFlowComponentBase {
 public:
  explicit PoseWriter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_pose(), m_poseOut("pose", m_pose), m_cycle(0) {}

  RTC::ReturnCode_t onInitialize() {
    addOutPort("pose", m_poseOut);
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    ++m_cycle;
    m_pose.tm.sec = m_cycle;
    m_pose.tm.nsec = 0;
    m_pose.pose.x = m_cycle;
    m_pose.pose.y = -1.0;
    m_pose.pose.theta = 0.25;
    m_pose.joints.length(2);
    m_pose.joints[0] = m_cycle + 0.5;
    m_pose.joints[1] = m_cycle + 1.5;
    m_pose.frame = "base";
    m_poseOut.write();
    return RTC::RTC_OK;
  }

 private:
  Demo::TimedPose m_pose;
  RTC::OutPort<Demo::TimedPose> m_poseOut;
  unsigned long m_cycle;
};

}  // namespace

extern "C" {

void PoseWriterInit(RTC::Manager* manager) {
  coil::Properties profile(pose_writer_spec);
  manager->registerFactory(profile, RTC::Create<PoseWriter>, RTC::Delete<PoseWriter>);
}
}
