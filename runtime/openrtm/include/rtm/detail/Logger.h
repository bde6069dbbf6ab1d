// The runtime's own messages, to a file or to standard error (never to
// standard output, which belongs to the components).
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_LOGGER_H
#define RTM_DETAIL_LOGGER_H

#include <rtm/Export.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace RTC {

class RTM_EXPORT Logger {
 public:
  enum Level { SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE, VERBOSE, PARANOID };

  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  // From logger.enable, logger.log_level and logger.file_name; false with a
  // message when the file cannot be opened.
  bool configure(bool enable, const std::string& level, const std::string& file,
                 std::string& error);
  bool enabled(Level level) const { return level != SILENT && level <= m_level; }
  void write(Level level, const std::string& message);
  static Level parseLevel(const std::string& text, Level fallback);

 private:
  static bool writeAll(int fd, const std::string& text);

  std::mutex m_mutex;
  Level m_level;
  int m_fd = -1;  // the log file, when there is one that still takes lines
  std::string m_path;
};

}  // namespace RTC

#define RTM_LOG(logger, level, expr)                                                \
  do {                                                                              \
    if ((logger).enabled(::RTC::Logger::level)) {                                   \
      std::ostringstream rtm_log_text_;                                             \
      /* NOLINTNEXTLINE(bugprone-macro-parentheses): expr is a chain of << items */ \
      rtm_log_text_ << expr;                                                        \
      (logger).write(::RTC::Logger::level, rtm_log_text_.str());                    \
    }                                                                               \
  } while (0)

#endif
