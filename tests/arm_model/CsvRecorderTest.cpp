#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ArmTestSupport.h"
#include "CsvRecorder.h"

namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (std::getline(stream, field, ',')) fields.push_back(field);
  return fields;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(CsvRecorder, WritesAHeaderAndOneRowPerStep) {
  armtest::ScratchDir dir;
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  armtest::JointServo servo(*world->body());
  servo.ramp(0, 0.25);

  armsim::CsvRecorder recorder;
  std::string error;
  const std::string path = dir.file("run.csv");
  ASSERT_TRUE(recorder.open(path, *world->body(), error)) << error;
  const int steps = 250;
  std::vector<double> lastAngles, lastTorques;
  for (int step = 0; step < steps; ++step) {
    world->copyStateToBody();
    servo.update();
    world->applyTorques();
    recorder.record(world->time());
    ASSERT_TRUE(world->step(error)) << error;
  }
  for (int i = 0; i < armtest::kJoints; ++i) {
    lastAngles.push_back(servo.link(i)->q());
    lastTorques.push_back(servo.link(i)->u());
  }
  EXPECT_EQ(recorder.rowCount(), steps);
  ASSERT_TRUE(recorder.close(error)) << error;

  const std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 1u + steps);
  EXPECT_EQ(lines[0],
            "time,q_1M1,q_2M2,q_3M2,q_4M2,q_4M1,q_Idol_Gear,q_Gripper_Left,q_Pivot_Arm_L,"
            "q_Servo_Gear,q_Gripper_Right,q_Pivot_Arm_R,u_1M1,u_2M2,u_3M2,u_4M2,u_4M1,"
            "u_Idol_Gear,u_Gripper_Left,u_Pivot_Arm_L,u_Servo_Gear,u_Gripper_Right,"
            "u_Pivot_Arm_R");
  for (std::size_t row = 1; row < lines.size(); ++row) {
    ASSERT_EQ(split(lines[row]).size(), 1u + 2 * armtest::kJoints) << "row " << row;
  }
  EXPECT_EQ(split(lines[1])[0], "0.000000");
  EXPECT_EQ(split(lines[2])[0], "0.001000");

  // The values read back exactly: the last row holds the last step's state.
  const std::vector<std::string> last = split(lines.back());
  EXPECT_EQ(last[0], "0.249000");
  for (int i = 0; i < armtest::kJoints; ++i) {
    EXPECT_EQ(std::stod(last[1 + i]), lastAngles[i]) << armframe::kJointLinkNames[i];
    EXPECT_EQ(std::stod(last[1 + armtest::kJoints + i]), lastTorques[i])
        << armframe::kJointLinkNames[i];
  }
}

TEST(CsvRecorder, LeavesAllRowsOfARunStoppedEarlyWhenDestroyed) {
  armtest::ScratchDir dir;
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  const std::string path = dir.file("short.csv");
  {
    armsim::CsvRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(path, *world->body(), error)) << error;
    for (int step = 0; step < 7; ++step) recorder.record(step * 0.001);
  }
  const std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(split(lines.back()).size(), 23u);
}

TEST(CsvRecorder, NamesAPathItCannotCreate) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  armsim::CsvRecorder recorder;
  std::string error;
  EXPECT_FALSE(recorder.open("/nonexistent/dir/run.csv", *world->body(), error));
  EXPECT_FALSE(recorder.isOpen());
  EXPECT_NE(error.find("/nonexistent/dir/run.csv"), std::string::npos) << error;
  recorder.record(0.0);  // harmless when not open
}

TEST(CsvRecorder, ReportsAWriteThatFailed) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  armsim::CsvRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.open("/dev/full", *world->body(), error)) << error;
  for (int step = 0; step < 10; ++step) recorder.record(step * 0.001);
  EXPECT_FALSE(recorder.close(error));
  EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
}

}  // namespace
