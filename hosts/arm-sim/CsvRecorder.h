// Records a run as CSV: one row per step with the time, every joint's angle
// and every joint's torque input, taken from the body's joint links.
//
//   time,q_<joint 0>,...,q_<joint n-1>,u_<joint 0>,...,u_<joint n-1>
//
// Rows are written whole; close() (or the destructor) flushes them, so a run
// that is stopped early, by a signal the host handles, still leaves a
// complete file.
#ifndef ARMSIM_CSVRECORDER_H
#define ARMSIM_CSVRECORDER_H

#include <cnoid/Body>
#include <cstdio>
#include <string>
#include <vector>

namespace armsim {

class CsvRecorder {
 public:
  CsvRecorder() = default;
  CsvRecorder(const CsvRecorder&) = delete;
  CsvRecorder& operator=(const CsvRecorder&) = delete;
  ~CsvRecorder();

  // Creates (or truncates) path and writes the header. The columns are the
  // body's joints in joint order; the body must outlive the recording.
  bool open(const std::string& path, const cnoid::Body& body, std::string& error);
  // Appends one row with the joint links' current q() and u().
  void record(double time);
  // Flushes and closes; reports a write that failed at any point.
  bool close(std::string& error);

  bool isOpen() const { return file_ != nullptr; }
  long rowCount() const { return rowCount_; }
  const std::string& path() const { return path_; }

 private:
  void write();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::vector<const cnoid::Link*> joints_;
  std::string row_;
  long rowCount_ = 0;
  int writeErrno_ = 0;  // the first write error, kept for close()
};

}  // namespace armsim

#endif
