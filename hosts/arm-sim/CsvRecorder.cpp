#include "CsvRecorder.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace armsim {

namespace {

// Shortest text that reads back as the same double.
void appendNumber(std::string& row, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  row.append(text, result.ptr);
}

void appendTime(std::string& row, double seconds) {
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
  row.append(text, result.ptr);
}

}  // namespace

CsvRecorder::~CsvRecorder() {
  std::string ignored;
  close(ignored);
}

bool CsvRecorder::open(const std::string& path, const cnoid::Body& body, std::string& error) {
  std::string ignored;
  close(ignored);

  joints_.clear();
  for (int i = 0; i < body.numJoints(); ++i) {
    if (body.joint(i)) joints_.push_back(body.joint(i));
  }
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = path + ": cannot create the recording: " + std::strerror(errno);
    return false;
  }
  path_ = path;
  rowCount_ = 0;
  writeErrno_ = 0;

  row_ = "time";
  for (const cnoid::Link* joint : joints_) row_ += ",q_" + joint->name();
  for (const cnoid::Link* joint : joints_) row_ += ",u_" + joint->name();
  row_ += '\n';
  write();
  return true;
}

void CsvRecorder::record(double time) {
  if (!file_) return;
  row_.clear();
  appendTime(row_, time);
  for (const cnoid::Link* joint : joints_) {
    row_ += ',';
    appendNumber(row_, joint->q());
  }
  for (const cnoid::Link* joint : joints_) {
    row_ += ',';
    appendNumber(row_, joint->u());
  }
  row_ += '\n';
  write();
  ++rowCount_;
}

void CsvRecorder::write() {
  if (std::fwrite(row_.data(), 1, row_.size(), file_) != row_.size() && writeErrno_ == 0) {
    writeErrno_ = errno ? errno : EIO;
  }
}

bool CsvRecorder::close(std::string& error) {
  if (!file_) return true;
  if (std::fflush(file_) != 0 && writeErrno_ == 0) writeErrno_ = errno ? errno : EIO;
  if (std::fclose(file_) != 0 && writeErrno_ == 0) writeErrno_ = errno ? errno : EIO;
  file_ = nullptr;
  if (writeErrno_ != 0) {
    error = path_ + ": the recording is incomplete: " + std::strerror(writeErrno_);
    return false;
  }
  return true;
}

}  // namespace armsim
