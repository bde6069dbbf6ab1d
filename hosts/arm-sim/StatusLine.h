// The progress line kept as the last line of a terminal. Everything the
// process writes to standard error, and to standard output when that is
// the same terminal (the runtime's log, arm-sim's messages, the
// components' trace), passes through a pipe of its own and is printed
// above it, each line starting a line of its own; the progress line is
// then drawn again under them.
#ifndef ARMSIM_STATUSLINE_H
#define ARMSIM_STATUSLINE_H

#include <mutex>
#include <string>
#include <thread>

namespace armsim {

class StatusLine {
 public:
  StatusLine() = default;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;
  ~StatusLine() { stop(); }

  // Takes over the descriptors; false, with nothing changed, when standard
  // error is no terminal (a file, a pipe: no progress line there).
  bool start();
  // Draws `text` as the progress line.
  void show(const std::string& text);
  // Prints what is still in the pipes, ends the progress line and gives
  // the descriptors back.
  void stop();

 private:
  void forward();
  void emit(int to, const char* data, std::size_t length);

  std::mutex mutex_;
  std::thread thread_;
  int realErr_ = -1, realOut_ = -1;  // the terminal
  int errPipe_ = -1, outPipe_ = -1;  // their read ends
  std::string text_;                 // the progress line
  bool drawn_ = false;               // it is on the terminal's last line
  bool midLine_ = false;             // a line is being written above it
};

}  // namespace armsim

#endif
