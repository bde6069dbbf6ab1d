// The writing end of a virtual joystick: keeps the state of every axis and
// button and sends it as Linux joystick events (js_event records) into a
// FIFO that a joystick reader opens.
//
// A reader learns the counts and the current state from initial-state
// events, which a joystick driver sends at every open. A FIFO's writer
// cannot see an open directly, so the writer
//   - opens the FIFO only once a reader has it open (a non-blocking open for
//     writing fails with ENXIO until then), and announces the full state at
//     once, in one atomic write;
//   - notices a reader that left (a hang-up on the FIFO, or EPIPE) and goes
//     back to waiting for the next one;
//   - repeats the announcement every announcement interval, so that a reader
//     that closed and reopened the FIFO between two checks also learns the
//     state. Initial-state events carry absolute values, so a repeat changes
//     nothing for a reader that is already up to date.
// Writes never block: when the FIFO is full because its reader is not
// reading, the event is dropped, and the next announcement that fits
// restores the reader's state.
//
// A character device at the path is written to directly, with the same
// announcements.
#ifndef JOYPLAY_JOYEVENTWRITER_H
#define JOYPLAY_JOYEVENTWRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "JoyScript.h"

namespace joyplay {

class JoyEventWriter {
 public:
  enum class Change { None, Connected, Disconnected };

  // Counts are clamped to 0..256. Nothing is opened until service().
  JoyEventWriter(std::string path, int numAxes, int numButtons,
                 uint32_t announcementIntervalMs = 100);
  JoyEventWriter(const JoyEventWriter&) = delete;
  JoyEventWriter& operator=(const JoyEventWriter&) = delete;
  ~JoyEventWriter();

  // Connects to a waiting reader, notices one that left, and repeats the
  // announcement when due. timeMs is the clock of the events (any clock
  // that starts near 0 and does not go back). Returns the change of
  // connection since the previous call.
  Change service(uint32_t timeMs);

  // Sets one control and sends the change if a reader is connected. An index
  // out of range is ignored.
  void set(Control control, int index, int16_t value, uint32_t timeMs);

  int16_t value(Control control, int index) const;
  int numAxes() const { return static_cast<int>(axes_.size()); }
  int numButtons() const { return static_cast<int>(buttons_.size()); }
  bool connected() const { return fd_ >= 0; }
  // Why the last attempt to reach a reader failed, other than "no reader
  // yet"; empty when it did not.
  const std::string& lastError() const { return lastError_; }

 private:
  void tryConnect();
  void announce(uint32_t timeMs);
  void send(const void* data, size_t size);
  void disconnect();

  std::string path_;
  std::vector<int16_t> axes_;
  std::vector<int16_t> buttons_;
  uint32_t announcementIntervalMs_;
  uint32_t lastAnnouncementMs_ = 0;
  int fd_ = -1;
  bool reportedConnected_ = false;
  std::string lastError_;
  std::vector<unsigned char> announcement_;
};

}  // namespace joyplay

#endif
