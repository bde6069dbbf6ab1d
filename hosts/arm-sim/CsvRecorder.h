// Records a run as CSV: one row per step with the time, every joint's angle
// and torque input (taken from the body's joint links), then what the
// components sent on their ports in that step: the controller's velocity
// commands, the joystick source's button mask and its axes.
//
//   time,q_<joint>...,tau_<joint>...,cmd_<element>...,buttons,axis_0...
//
// q_ and tau_ follow the body's joint order; cmd_ follows the arm joint
// vector (named after its links). The axis columns are as many as the first
// axis sample holds (later samples are cut or padded to that), so rows wait
// in memory for it, for at most kRowsAwaitingAxes rows (awaitAxes() sets
// another bound); a recording without axis samples by then has no axis
// columns. A port that sent nothing in a
// step leaves its fields empty.
//
// Rows are written whole, to a file beside the path that close() (or the
// destructor) renames into place once every row is written, so a run that
// is stopped early, by a signal the host handles, still leaves a complete
// file, and one whose writes fail leaves what was there before.
#ifndef ARMSIM_CSVRECORDER_H
#define ARMSIM_CSVRECORDER_H

#include <RegularFile.h>

#include <cnoid/Body>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace armsim {

// The port samples of one step, as the host saw them go out; null (or
// empty) for one the step did not have.
struct StepSamples {
  const std::vector<double>* commands = nullptr;  // "u", the controller's
  std::optional<uint32_t> buttons;                // "Button", the joystick source's
  const std::vector<double>* axes = nullptr;      // "Analog", the joystick source's
};

class CsvRecorder {
 public:
  static constexpr std::size_t kRowsAwaitingAxes = 1000;

  CsvRecorder() = default;
  CsvRecorder(const CsvRecorder&) = delete;
  CsvRecorder& operator=(const CsvRecorder&) = delete;
  ~CsvRecorder();

  // Starts a recording that replaces path when it is closed; false when
  // path is not a regular file (nor nothing). The body must outlive it.
  bool open(const std::string& path, const cnoid::Body& body, std::string& error);
  // Appends one row with the joint links' current q() and u() and samples.
  void record(double time, const StepSamples& samples = StepSamples());
  // Flushes, closes and puts the file in place; reports a write that
  // failed at any point, and then leaves path as it was.
  bool close(std::string& error);

  // How many rows wait for the first axis sample (kRowsAwaitingAxes
  // unless set), for this and later recordings.
  void awaitAxes(std::size_t rows) { awaitRows_ = rows; }

  bool isOpen() const { return file_.isOpen(); }
  long rowCount() const { return rowCount_; }
  const std::string& path() const { return path_; }

 private:
  void writeHeader(std::size_t numAxes);
  void write(const std::string& text);

  armfiles::ReplacingFile file_;
  std::string path_;
  std::vector<const cnoid::Link*> joints_;
  bool headerWritten_ = false;
  std::size_t numAxes_ = 0;
  std::string row_;
  std::vector<std::string> rowsAwaitingAxes_;  // without their axis fields
  std::size_t awaitRows_ = kRowsAwaitingAxes;
  long rowCount_ = 0;
  int writeErrno_ = 0;  // the first write error, kept for close()
};

}  // namespace armsim

#endif
