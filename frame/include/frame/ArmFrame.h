// Port names and the arm joint vector shared by the three components.
// Header only, C++11, no state: every name here is a constant.
#ifndef ARM_FRAME_ARMFRAME_H
#define ARM_FRAME_ARMFRAME_H

namespace armframe {

// Port names. Ports that belong together bear the same name on both ends.
static const char* const kAnalogPort = "Analog";
static const char* const kButtonPort = "Button";
static const char* const kControllerTypePort = "ControllerType";
static const char* const kCommandPort = "u";
static const char* const kJointAnglePort = "q";

// The arm joint vector: one element per joint, always in this order.
enum { kNumArmJoints = 5, kNumGripperJoints = 6, kNumJoints = 11 };
enum { kFirstGripperJoint = kNumArmJoints };

// Link names in the arm's body model, by joint index.
static const char* const kJointLinkNames[kNumJoints] = {
    "1M1",          "2M2",         "3M2",        "4M2",           "4M1",        "Idol_Gear",
    "Gripper_Left", "Pivot_Arm_L", "Servo_Gear", "Gripper_Right", "Pivot_Arm_R"};

}  // namespace armframe

#endif
