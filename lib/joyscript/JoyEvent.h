// One event as the kernel's joystick device delivers it, for the programs
// that play a device into a FIFO and the tests that stand in for one.
#ifndef JOYPLAY_JOYEVENT_H
#define JOYPLAY_JOYEVENT_H

#include <linux/joystick.h>

#include <cstdint>

namespace joyplay {

inline js_event makeEvent(uint8_t type, int index, int value, uint32_t timeMs = 0) {
  js_event event;
  event.time = timeMs;
  event.value = static_cast<int16_t>(value);
  event.type = type;
  event.number = static_cast<uint8_t>(index);
  return event;
}

}  // namespace joyplay

#endif
