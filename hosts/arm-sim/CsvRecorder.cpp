/*
 * Turns each step's joint state and port samples into one CSV line in a reused string. The header
 * fixes the number of axis columns, so lines formed before it is written are queued, and writing
 * it flushes them in order. A failed write does not interrupt the run: its error is kept until
 * closing, which then either commits the file or abandons it.
 */
#include "CsvRecorder.h"

#include <frame/ArmFrame.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace armsim {

namespace {

// Shortest text that reads back as the same double.
void appendNumber(std::string& row, double value) {
  // The shortest round-trip form of a double takes at most 24 characters, so 32 are enough.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  row.append(text, result.ptr);
}

void appendTime(std::string& row, double seconds) {
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
  row.append(text, result.ptr);
}

// Exactly count fields, from values where it has them.
void appendFields(std::string& row, const std::vector<double>* values, std::size_t count) {
  // The comma is written even without a value, which keeps later columns aligned: count 3 with
  // values 1 and 2 gives ",1,2,".
  for (std::size_t i = 0; i < count; ++i) {
    row += ',';
    if (values && i < values->size()) appendNumber(row, (*values)[i]);
  }
}

}  // namespace

// An error found here is lost; call close() first to learn of it.
CsvRecorder::~CsvRecorder() {
  std::string ignored;
  close(ignored);
}

bool CsvRecorder::open(const std::string& path, const cnoid::Body& body, std::string& error) {
  std::string ignored;
  close(ignored);

  joints_.clear();
  for (int i = 0; i < body.numJoints(); ++i) {
    // Null joints are skipped once here, so header and rows share the same columns.
    if (body.joint(i)) joints_.push_back(body.joint(i));
  }
  std::string why;
  if (!file_.open(path, why)) {
    error = "cannot create the recording: " + why;
    return false;
  }
  path_ = path;
  headerWritten_ = false;
  rowsAwaitingAxes_.clear();
  numAxes_ = 0;
  rowCount_ = 0;
  writeErrno_ = 0;
  return true;
}

void CsvRecorder::writeHeader(std::size_t numAxes) {
  numAxes_ = numAxes;
  std::string header = "time";
  for (const cnoid::Link* joint : joints_) header += ",q_" + joint->name();
  for (const cnoid::Link* joint : joints_) header += ",tau_" + joint->name();
  for (const char* element : armframe::kJointLinkNames) header += std::string(",cmd_") + element;
  header += ",buttons";
  for (std::size_t i = 0; i < numAxes_; ++i) header += ",axis_" + std::to_string(i);
  header += '\n';
  write(header);
  headerWritten_ = true;
  // The rows that waited had no axis sample: empty axis fields.
  const std::string noAxes(numAxes_, ',');
  for (std::string& row : rowsAwaitingAxes_) {
    // Each queued row ends in a newline, so the commas go before it: with two axes "...,5\n"
    // becomes "...,5,,\n".
    row.insert(row.size() - 1, noAxes);
    write(row);
  }
  rowsAwaitingAxes_.clear();
}

void CsvRecorder::record(double time, const StepSamples& samples) {
  if (!file_.isOpen()) return;
  const bool hasAxes = samples.axes && !samples.axes->empty();
  // Decided before this row is built, so queued rows precede it and it gets its own axis fields.
  if (!headerWritten_ && (hasAxes || rowsAwaitingAxes_.size() >= awaitRows_))
    writeHeader(hasAxes ? samples.axes->size() : 0);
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
  appendFields(row_, samples.commands, armframe::kNumJoints);
  row_ += ',';
  if (samples.buttons) row_ += std::to_string(*samples.buttons);
  if (headerWritten_) appendFields(row_, samples.axes, numAxes_);
  row_ += '\n';
  if (headerWritten_) {
    write(row_);
  } else {
    rowsAwaitingAxes_.push_back(row_);
  }
  ++rowCount_;
}

void CsvRecorder::write(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_.stream()) != text.size() && writeErrno_ == 0) {
    writeErrno_ = errno ? errno : EIO;
  }
}

bool CsvRecorder::close(std::string& error) {
  if (!file_.isOpen()) return true;
  // Flushes rows still queued, and must precede the error check because these writes can fail too.
  if (!headerWritten_) writeHeader(0);
  if (writeErrno_ != 0) {
    file_.abandon();
    error = path_ + ": the recording is incomplete: " + std::strerror(writeErrno_) +
            " (what was there is left as it was)";
    return false;
  }
  std::string why;
  if (!file_.commit(why)) {
    error = path_ + ": the recording is incomplete: " + why;
    return false;
  }
  return true;
}

}  // namespace armsim
