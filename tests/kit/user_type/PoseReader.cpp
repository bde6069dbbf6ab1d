// Prints "pose X JOINT0 FRAME" for every Demo::TimedPose it reads on "pose";
// "count" takes a basic type, for a connection that must be refused.
// The data types first: the port templates see only the Any operators declared before them.
#include "Pose.hh"

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/Manager.h>

#include <iostream>

namespace {

// clang-format off
const char* pose_reader_spec[] = {
    "implementation_id", "PoseReader",
    "type_name",         "PoseReader",
    "description",       "Prints the poses it reads",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Example",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "2",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

class PoseReader : public RTC::DataFlowComponentBase {
 public:
  explicit PoseReader(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_pose(),
        m_poseIn("pose", m_pose),
        m_count(),
        m_countIn("count", m_count) {}

  RTC::ReturnCode_t onInitialize() {
    addInPort("pose", m_poseIn);
    addInPort("count", m_countIn);
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    while (m_poseIn.isNew()) {
      m_poseIn.read();
      std::cout << "pose " << m_pose.pose.x << " "
                << (m_pose.joints.length() > 0 ? m_pose.joints[0] : -1.0) << " "
                << m_pose.frame.in() << std::endl;
    }
    return RTC::RTC_OK;
  }

 private:
  Demo::TimedPose m_pose;
  RTC::InPort<Demo::TimedPose> m_poseIn;
  RTC::TimedULong m_count;
  RTC::InPort<RTC::TimedULong> m_countIn;
};

}  // namespace

extern "C" {

void PoseReaderInit(RTC::Manager* manager) {
  coil::Properties profile(pose_reader_spec);
  manager->registerFactory(profile, RTC::Create<PoseReader>, RTC::Delete<PoseReader>);
}
}
