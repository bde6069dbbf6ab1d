// The joystick reader on an event stream: any bytes, split over the opening
// and later reads, must keep every value in range, never read outside the
// counts, and read neutral once the writer has gone.
//
// Input: byte 0 chooses whether the writer stays while the reader opens
// (bits 0 and 1 both set: the slow case, as the reader then waits for an
// announcement) and where the stream is split (bits 2 to 7); then the
// stream. The stream also goes to a reader that lives across inputs, as a
// running joystick source's does.
#include <fcntl.h>
#include <unistd.h>

#include <cnoid/Joystick>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(const cnoid::Joystick& joystick) {
  if (joystick.numAxes() < 0 || joystick.numAxes() > 256) std::abort();
  if (joystick.numButtons() < 0 || joystick.numButtons() > 256) std::abort();
  for (int i = -1; i <= 257; ++i) {
    const double p = joystick.getPosition(i);
    if (!(p >= -1.0 && p <= 1.0)) std::abort();
    if ((i < 0 || i >= joystick.numAxes()) && p != 0.0) std::abort();
    if ((i < 0 || i >= joystick.numButtons()) && joystick.getButtonState(i)) std::abort();
  }
}

void checkNeutral(const cnoid::Joystick& joystick) {
  if (joystick.isReady()) std::abort();
  for (int i = 0; i < 256; ++i)
    if (joystick.getPosition(i) != 0.0 || joystick.getButtonState(i)) std::abort();
}

void writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;  // a full pipe: the rest is dropped
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 32768) return -1;
  const bool writerStays = (data[0] & 3) == 3;
  const size_t split = std::min<size_t>((data[0] >> 2) * 8, size - 1);
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  int pipeFds[2];
  if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
  // The reader opens the pipe by path, as it would a FIFO.
  const std::string path = "/proc/self/fd/" + std::to_string(pipeFds[0]);
  writeAll(pipeFds[1], stream, split);
  if (!writerStays) {
    writeAll(pipeFds[1], stream + split, length - split);
    ::close(pipeFds[1]);
    pipeFds[1] = -1;
  }
  {
    cnoid::Joystick joystick(path.c_str());
    check(joystick);
    if (pipeFds[1] >= 0) {
      writeAll(pipeFds[1], stream + split, length - split);
      joystick.readCurrentState();
      check(joystick);
      ::close(pipeFds[1]);
      pipeFds[1] = -1;
    }
    joystick.readCurrentState();
    checkNeutral(joystick);
    check(joystick);
  }
  ::close(pipeFds[0]);

  // The long-lived reader: its writer never leaves.
  static int liveFds[2] = {-1, -1};
  static cnoid::Joystick* live = nullptr;
  if (live == nullptr) {
    if (pipe2(liveFds, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
    static cnoid::Joystick reader(("/proc/self/fd/" + std::to_string(liveFds[0])).c_str());
    live = &reader;
  }
  writeAll(liveFds[1], stream, length);
  live->readCurrentState();
  check(*live);
  return 0;
}
