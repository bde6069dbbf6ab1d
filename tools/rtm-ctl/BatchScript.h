// The lines of `rtm-ctl batch`: commands in one process, so that a script
// wiring many components starts one ORB instead of one per call.
#ifndef RTMCTL_BATCHSCRIPT_H
#define RTMCTL_BATCHSCRIPT_H

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtmctl {

// One line: its commands, run in order until one fails, and whether the
// line runs beside the ones after it (it ended in '&').
struct BatchLine {
  std::size_t number;
  std::vector<std::vector<std::string>> commands;
  bool beside;
};

// A line that is no list of commands.
class BatchError : public std::runtime_error {
 public:
  BatchError(std::size_t line, const std::string& what) : std::runtime_error(what), line(line) {}
  std::size_t line;
};

// Words split at blanks (no quoting); ';' between commands, '&' last;
// blank lines and those starting with '#' are skipped.
std::vector<BatchLine> parseBatch(std::istream& in);

}  // namespace rtmctl

#endif
