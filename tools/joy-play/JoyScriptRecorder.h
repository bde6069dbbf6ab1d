// Writes a virtual joystick session as a joystick script (JoyScript.h): the
// counts, the state at the moment the script's clock starts as its initial
// values, then every change with the time it happened, in milliseconds.
//
// Lines go to the file as they happen, so a session that ends abruptly still
// leaves a script that plays up to its last event; close() adds the end line.
#ifndef JOYPLAY_JOYSCRIPTRECORDER_H
#define JOYPLAY_JOYSCRIPTRECORDER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "JoyScript.h"

namespace joyplay {

class JoyScriptRecorder {
 public:
  JoyScriptRecorder() = default;
  JoyScriptRecorder(const JoyScriptRecorder&) = delete;
  JoyScriptRecorder& operator=(const JoyScriptRecorder&) = delete;
  ~JoyScriptRecorder();

  // Creates (or truncates) path. Counts are clamped to 0..256. comment,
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
  // Writes the end line at timeNs (at 0 when the clock never started) and
  // closes; reports a write that failed at any point.
  bool close(int64_t timeNs, std::string& error);

  bool isOpen() const { return file_ != nullptr; }
  bool started() const { return started_; }

 private:
  // Milliseconds since the start, as the script's seconds.
  std::string timeText(int64_t timeNs) const;
  void writeLine(const std::string& line);

  std::FILE* file_ = nullptr;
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
