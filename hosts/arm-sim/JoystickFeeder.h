// Plays a joystick script into a FIFO at simulated time, so that a joystick
// reader in the same process sees each event at the step it is due, run
// after run, however fast the simulation goes.
//
// The feeder holds the FIFO open for reading and writing: its state
// announcement waits in the pipe for the reader to open it, and the reader
// never sees the writer go away. A reader opened later (the joystick source
// activated again) learns the counts from the announcement the feeder
// repeats while the pipe holds none.
#ifndef ARMSIM_JOYSTICKFEEDER_H
#define ARMSIM_JOYSTICKFEEDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JoyScript.h"

namespace armsim {

class JoystickFeeder {
 public:
  // Loads the script and creates the FIFO at device (or opens an existing
  // one). Null with error set on failure.
  static std::unique_ptr<JoystickFeeder> open(const std::string& scriptPath,
                                              const std::string& device, std::string& error);
  JoystickFeeder(const JoystickFeeder&) = delete;
  JoystickFeeder& operator=(const JoystickFeeder&) = delete;
  ~JoystickFeeder();

  // The counts and the current state, as initial-state events.
  void announce();
  // Writes every event due at or before time (seconds). False when the
  // FIFO can take no more (its reader has stopped reading).
  bool feedUntil(double time, std::string& error);
  // Starts the script again, from its initial state: for a run that starts
  // again at time 0.
  void rewind();
  const joyplay::JoyScript& script() const { return script_; }

 private:
  JoystickFeeder() = default;
  bool writeEvent(unsigned timeMs, int type, int number, int value, std::string& error);
  void announceAt(unsigned timeMs);

  joyplay::JoyScript script_;
  std::vector<int16_t> axes_;
  std::vector<int16_t> buttons_;
  double lastAnnouncement_ = 0.0;
  std::string device_;
  bool createdFifo_ = false;
  int fd_ = -1;
  std::size_t next_ = 0;
};

}  // namespace armsim

#endif
