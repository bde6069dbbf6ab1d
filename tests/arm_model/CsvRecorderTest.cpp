/*
 * Records short runs with CsvRecorder and reads the files back as text. A row holds the time, 11
 * angles, 11 torques, 11 commands, the buttons and then the axes. The number of axis columns comes
 * from the first axis sample, so early rows wait in memory for it, up to a limit. The rows go to a
 * file beside the requested path, which close() puts in place, so the tests read the path only
 * once the recorder is closed or destroyed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ArmTestSupport.h"
#include "CsvRecorder.h"
#include "FileSizeLimit.h"

namespace {

// Drops the empty field after a trailing comma: "a,," gives two fields, not three. Rows that end
// in empty fields are therefore compared as text instead.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (std::getline(stream, field, ',')) fields.push_back(field);
  return fields;
}

// A file that cannot be opened gives no lines, which the size checks then catch.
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
  // Spells out servoStep() to record between applyTorques() and step(). A row thus pairs the
  // angles at a time with the torques computed from them.
  for (int step = 0; step < steps; ++step) {
    world->copyStateToBody();
    servo.update();
    world->applyTorques();
    recorder.record(world->time());
    ASSERT_TRUE(world->step(error)) << error;
  }
  // Nothing has been copied since the last step was taken, so the links still hold what the last
  // row recorded.
  for (int i = 0; i < armtest::kJoints; ++i) {
    lastAngles.push_back(servo.link(i)->q());
    lastTorques.push_back(servo.link(i)->u());
  }
  EXPECT_EQ(recorder.rowCount(), steps);
  ASSERT_TRUE(recorder.close(error)) << error;

  const std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 1u + steps);
  // The first 23 columns keep their places; the torques are named as such.
  EXPECT_EQ(lines[0],
            "time,q_1M1,q_2M2,q_3M2,q_4M2,q_4M1,q_Idol_Gear,q_Gripper_Left,q_Pivot_Arm_L,"
            "q_Servo_Gear,q_Gripper_Right,q_Pivot_Arm_R,tau_1M1,tau_2M2,tau_3M2,tau_4M2,tau_4M1,"
            "tau_Idol_Gear,tau_Gripper_Left,tau_Pivot_Arm_L,tau_Servo_Gear,tau_Gripper_Right,"
            "tau_Pivot_Arm_R,cmd_1M1,cmd_2M2,cmd_3M2,cmd_4M2,cmd_4M1,cmd_Idol_Gear,"
            "cmd_Gripper_Left,cmd_Pivot_Arm_L,cmd_Servo_Gear,cmd_Gripper_Right,cmd_Pivot_Arm_R,"
            "buttons");
  for (std::size_t row = 1; row < lines.size(); ++row) {
    // Without port samples the new fields are there, and empty.
    ASSERT_EQ(lines[row].substr(lines[row].size() - 12), std::string(12, ',')) << "row " << row;
  }
  EXPECT_EQ(split(lines[1])[0], "0.000000");
  EXPECT_EQ(split(lines[2])[0], "0.001000");

  // The values read back exactly: the last row holds the last step's state.
  const std::vector<std::string> last = split(lines.back());
  // The 250th row was recorded after 249 steps.
  EXPECT_EQ(last[0], "0.249000");
  for (int i = 0; i < armtest::kJoints; ++i) {
    // Equality after a round trip through text requires enough digits for a double. The angles
    // start at column 1, the torques at column 12.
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
    // close() is not called: the destructor at the end of this scope must write the rows, even
    // though no axis sample ever settled the header.
    armsim::CsvRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(path, *world->body(), error)) << error;
    for (int step = 0; step < 7; ++step) recorder.record(step * 0.001);
  }
  const std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.back().substr(lines.back().size() - 12), std::string(12, ','));
}

TEST(CsvRecorder, RecordsThePortSamplesOfEachStepAfterTheJoints) {
  armtest::ScratchDir dir;
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  armsim::CsvRecorder recorder;
  std::string error;
  const std::string path = dir.file("ports.csv");
  ASSERT_TRUE(recorder.open(path, *world->body(), error)) << error;

  std::vector<double> commands(armtest::kJoints, 0.0);
  commands[0] = 0.1f;  // single precision widened, as the controller sends it
  for (int i = armframe::kFirstGripperJoint; i < armtest::kJoints; ++i) commands[i] = -1.0;
  const std::vector<double> fourAxes = {-1.0, 1.0 / 3.0, 0.0, 0.25};
  const std::vector<double> twoAxes = {0.5, -0.5};
  const std::vector<double> sixAxes = {1, 2, 3, 4, 5, 6};
  // Points to the vectors rather than holding them, so they must live through record(). The same
  // object is reused, so the commands stay set for the first four rows.
  armsim::StepSamples step;
  step.commands = &commands;
  recorder.record(0.0, step);  // waits for the first axis sample
  step.buttons = 8u;
  step.axes = &fourAxes;
  recorder.record(0.001, step);  // which fixes four axis columns
  step.axes = &twoAxes;
  // The largest 32-bit value, which would come out as -1 if written as signed.
  step.buttons = 4294967295u;
  recorder.record(0.002, step);
  step.axes = &sixAxes;
  recorder.record(0.003, step);
  recorder.record(0.004, armsim::StepSamples());
  ASSERT_TRUE(recorder.close(error)) << error;

  const std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].substr(0, 9), "0.000000,");
  // Five empty fields, the buttons and four axes: the waiting row was filled up to the width that
  // was fixed after it.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 5), ",,,,,") << "no buttons, no axes yet";
  const std::vector<std::string> header = split(lines[0]);
  // Time, angles and torques make 23 columns; 11 commands, the buttons and 4 axes bring the row to
  // 39.
  ASSERT_EQ(header.size(), 23u + 11u + 1u + 4u);
  EXPECT_EQ(header[23], "cmd_1M1");
  EXPECT_EQ(header[33], "cmd_Pivot_Arm_R");
  EXPECT_EQ(header[34], "buttons");
  EXPECT_EQ(header[35], "axis_0");
  EXPECT_EQ(header[38], "axis_3");

  const std::vector<std::string> first = split(lines[2]);
  ASSERT_EQ(first.size(), header.size());
  for (int i = 0; i < armtest::kJoints; ++i)
    EXPECT_EQ(std::stod(first[23 + i]), commands[i]) << "read back exactly: " << first[23 + i];
  EXPECT_EQ(first[34], "8");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::stod(first[35 + i]), fourAxes[i]) << first[35 + i];

  // Fewer axes leave empty fields, more are cut; a step without samples
  // leaves every new field empty.
  const auto tail = [&](int row) { return lines[row].substr(lines[row].find(",4294967295,")); };
  EXPECT_EQ(tail(3), ",4294967295,0.5,-0.5,,");
  EXPECT_EQ(tail(4), ",4294967295,1,2,3,4");
  // 11 commands, the buttons and 4 axes make 16 empty fields, each after its comma.
  EXPECT_EQ(lines[5].substr(lines[5].size() - 16), std::string(16, ','));
}

TEST(CsvRecorder, WritesRowsWithoutAxisColumnsWhenNoAxisSampleComes) {
  armtest::ScratchDir dir;
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  armsim::CsvRecorder recorder;
  std::string error;
  const std::string path = dir.file("remote.csv");
  ASSERT_TRUE(recorder.open(path, *world->body(), error)) << error;
  // Five rows more than may wait, so the header is written without axis columns before the only
  // axis sample arrives with the last row.
  const std::size_t rows = armsim::CsvRecorder::kRowsAwaitingAxes + 5;
  const std::vector<double> lateAxes = {0.5};
  armsim::StepSamples late;
  late.axes = &lateAxes;
  for (std::size_t i = 0; i < rows; ++i)
    recorder.record(i * 0.001, i + 1 == rows ? late : armsim::StepSamples());
  // The header does not wait for ever: most rows are on disk before close,
  // in the file beside the path that close() puts in its place.
  std::uintmax_t beside = 0;
  // Sums up everything in the scratch directory, as the test does not rely on the name of the file
  // in progress.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    beside += entry.file_size();
  // Counts on at least 100 bytes for each row that waited.
  EXPECT_GT(beside, 100u * armsim::CsvRecorder::kRowsAwaitingAxes);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(recorder.close(error)) << error;
  const std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 1 + rows);
  EXPECT_EQ(split(lines[0]).back(), "buttons");
  // The row ends in the comma before its empty buttons field; the 0.5 has no column to go to.
  EXPECT_EQ(lines.back().back(), ',') << "an axis sample after the header is cut";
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

// A full disk: the write fails, is reported, and what was at the path
// stays, whole; a device is refused before anything is written.
TEST(CsvRecorder, AWriteThatFailsLeavesWhatWasThere) {
  armtest::ScratchDir dir;
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  const std::string path = dir.write("run.csv", "the last run\n");
  std::string error;
  {
    armsim::CsvRecorder recorder;
    // Declared after the recorder and so destroyed before it: the limit is already lifted when the
    // recorder's destructor runs, which must still not put the partial file in place.
    testsupport::FileSizeLimit full(4096);
    ASSERT_TRUE(recorder.open(path, *world->body(), error)) << error;
    for (int step = 0; step < 100; ++step) recorder.record(step * 0.001);
    // record() returns nothing, so a failed write has to be remembered until close() reports it.
    EXPECT_FALSE(recorder.close(error));
  }
  EXPECT_NE(error.find(path + ": the recording is incomplete: File too large"), std::string::npos)
      << error;
  EXPECT_EQ(readLines(path), std::vector<std::string>{"the last run"});
  // One entry is left in the directory, the old run.csv.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "the file beside it is removed";

  armsim::CsvRecorder recorder;
  // On Linux this device opens normally and fails only on writing, so open() must look at the kind
  // of file to refuse it here.
  EXPECT_FALSE(recorder.open("/dev/full", *world->body(), error));
  EXPECT_NE(error.find("/dev/full: a device, not a regular file"), std::string::npos) << error;
}

}  // namespace
