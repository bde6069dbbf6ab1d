/*
 * Records a live joystick session as a script that the parser can read back. open() prepares the
 * output, start() writes the header with the state known so far, record() adds a line per change,
 * and close() writes the end and commits. Write errors are remembered rather than reported at
 * once, and close() turns them into a failure.
 */
#include "JoyScriptRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace joyplay {

// Finds the shortest decimal that axisRawValue turns back into the same raw value. 16384 gives
// "0.5", but 16383 needs "0.49998", because "0.5" would read back as 16384.
std::string axisPositionText(int16_t raw) {
  char text[32];
  // Six places always suffice: a raw step is 1/32767, about 3e-5.
  for (int places = 1; places <= 6; ++places) {
    std::snprintf(text, sizeof text, "%.*f", places, raw / 32767.0);
    if (axisRawValue(std::strtod(text, nullptr)) == raw) break;
  }
  return text;
}

bool JoyScriptRecorder::open(const std::string& path, int numAxes, int numButtons,
                             const std::string& comment, std::string& error) {
  std::string why;
  if (!file_.open(path, why)) {
    error = "cannot create the session script " + why;
    return false;
  }
  path_ = path;
  comment_ = comment;
  // Clamped to the limits the parser accepts for the declarations.
  axes_.assign(std::clamp(numAxes, 0, kMaxAxes), 0);
  buttons_.assign(std::clamp(numButtons, 0, kMaxButtons), 0);
  started_ = false;
  startNs_ = 0;
  writeErrno_ = 0;
  return true;
}

// Has no effect once the header, which fixes the counts, is written. Before that, values already
// recorded for remaining controls are kept.
void JoyScriptRecorder::setCounts(int numAxes, int numButtons) {
  if (started_) return;
  axes_.resize(std::clamp(numAxes, 0, kMaxAxes), 0);
  buttons_.resize(std::clamp(numButtons, 0, kMaxButtons), 0);
}

void JoyScriptRecorder::start(int64_t timeNs) {
  if (!file_.isOpen() || started_) return;
  started_ = true;
  startNs_ = timeNs;
  for (std::size_t from = 0; from < comment_.size();) {
    // The last line has no newline, so npos is cut to the comment's size and the loop ends after
    // it.
    const std::size_t end = std::min(comment_.find('\n', from), comment_.size());
    writeLine("# " + comment_.substr(from, end - from));
    from = end + 1;
  }
  writeLine("axes " + std::to_string(axes_.size()));
  writeLine("buttons " + std::to_string(buttons_.size()));
  // Zero is what the parser assumes, so only other values are written.
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    if (axes_[i] != 0)
      writeLine("initial axis " + std::to_string(i) + " " + axisPositionText(axes_[i]));
  }
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i] != 0) writeLine("initial button " + std::to_string(i) + " 1");
  }
}

void JoyScriptRecorder::record(Control control, int index, int16_t value, int64_t timeNs) {
  std::vector<int16_t>& values = control == Control::Axis ? axes_ : buttons_;
  if (!file_.isOpen() || index < 0 || index >= static_cast<int>(values.size())) return;
  // Normalised before the comparison, so two different positive values count as one press.
  if (control == Control::Button) value = value > 0 ? 1 : 0;
  if (values[index] == value) return;
  values[index] = value;
  // Changes before the start only update the state, which start() then writes as initial lines.
  if (!started_) return;
  const std::string valueText =
      control == Control::Axis ? axisPositionText(value) : std::to_string(value);
  writeLine(timeText(timeNs) + (control == Control::Axis ? " axis " : " button ") +
            std::to_string(index) + " " + valueText);
}

bool JoyScriptRecorder::close(int64_t timeNs, std::string& error) {
  if (!file_.isOpen()) return true;
  // A session never started still gets its header, followed by "end 0.000".
  if (!started_) start(timeNs);
  writeLine("end " + timeText(timeNs));
  if (writeErrno_ != 0) {
    file_.abandon();
    error = path_ + ": the session script is incomplete: " + std::strerror(writeErrno_) +
            " (what was there is left as it was)";
    return false;
  }
  std::string why;
  if (!file_.commit(why)) {
    error = path_ + ": the session script is incomplete: " + why;
    return false;
  }
  return true;
}

// Time since the start, cut to whole milliseconds: 1234567890 ns gives "1.234". Times before the
// start become "0.000", as the parser refuses negative ones.
std::string JoyScriptRecorder::timeText(int64_t timeNs) const {
  const int64_t ms = std::max<int64_t>(0, (timeNs - startNs_) / 1000000);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

void JoyScriptRecorder::writeLine(const std::string& line) {
  // Flushed at once: a session killed outright leaves every change up to
  // its last in the file beside the path.
  std::FILE* out = file_.stream();
  // Only the first error is kept, since later ones may merely follow from it.
  if ((std::fputs(line.c_str(), out) < 0 || std::fputc('\n', out) == EOF ||
       std::fflush(out) != 0) &&
      writeErrno_ == 0) {
    writeErrno_ = errno ? errno : EIO;
  }
}

}  // namespace joyplay
