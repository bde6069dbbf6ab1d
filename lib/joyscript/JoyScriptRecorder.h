// Writes a virtual joystick session as a joystick script (JoyScript.h): the
// counts, the state at the moment the script's clock starts as its initial
// values, then every change with the time it happened, in milliseconds.
//
// Lines go to a file beside the path as they happen; close() adds the end
// line and renames the file into place, so what was at the path before
// stays there until the script is complete (a session killed outright
// leaves only that file, named .NAME.PID.N.tmp, beside it).
#ifndef JOYPLAY_JOYSCRIPTRECORDER_H
#define JOYPLAY_JOYSCRIPTRECORDER_H

#include <RegularFile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "JoyScript.h"

namespace joyplay {

class JoyScriptRecorder {
 public:
  JoyScriptRecorder() = default;
  JoyScriptRecorder(const JoyScriptRecorder&) = delete;
  JoyScriptRecorder& operator=(const JoyScriptRecorder&) = delete;
  // A script that was never closed does not replace what is at its path.
  ~JoyScriptRecorder() = default;

  // Starts a script that replaces path when it is closed; false when path
  // is there but not a regular file. Counts are clamped to 0..256. comment,
  // one line or several, heads the script as '#' lines.
  bool open(const std::string& path, int numAxes, int numButtons, const std::string& comment,
            std::string& error);
  // Changes the counts before start(); the state set so far is kept where
  // it fits.
  void setCounts(int numAxes, int numButtons);
  // Starts the clock at timeNs (any monotonic clock) and writes the header
  // with the state reached so far. Later calls do nothing.
  void start(int64_t timeNs);
  // A control changed at timeNs. Before start() it changes the initial state.
  void record(Control control, int index, int16_t value, int64_t timeNs);
  // Writes the end line at timeNs (at 0 when the clock never started),
  // closes and puts the script in place; reports a write that failed at any
  // point, and then leaves path as it was.
  bool close(int64_t timeNs, std::string& error);

  bool isOpen() const { return file_.isOpen(); }
  bool started() const { return started_; }

 private:
  // Milliseconds since the start, as the script's seconds.
  std::string timeText(int64_t timeNs) const;
  void writeLine(const std::string& line);

  armfiles::ReplacingFile file_;
  std::string path_;
  std::string comment_;
  std::vector<int16_t> axes_;
  std::vector<int16_t> buttons_;
  bool started_ = false;
  int64_t startNs_ = 0;
  int writeErrno_ = 0;  // the first write error, kept for close()
};

// The shortest decimal position (at most six places) that a script reader
// turns back into exactly this raw axis value.
std::string axisPositionText(int16_t raw);

}  // namespace joyplay

#endif
