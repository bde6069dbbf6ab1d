/*
 * Sends log lines to standard error, or to a file once configure() has opened one, and turns level
 * names into levels. One mutex covers both the change of destination and the writing, so lines
 * from different threads do not mix. write() does not compare its level with m_level; that choice
 * lies with the caller.
 */
#include <coil/stringutil.h>
#include <rtm/detail/Logger.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>

namespace RTC {

namespace {
// Indexed by the Level value, so the order here must follow the enum from SILENT to PARANOID.
const char* const kLevelNames[] = {"SILENT", "FATAL", "ERROR",   "WARN",    "INFO",
                                   "DEBUG",  "TRACE", "VERBOSE", "PARANOID"};
}

Logger::Logger() : m_level(WARN) {}

Logger::Level Logger::parseLevel(const std::string& text, Level fallback) {
  const std::string wanted = coil::normalize(text);
  for (int i = SILENT; i <= PARANOID; ++i)
    if (wanted == coil::normalize(kLevelNames[i])) return static_cast<Level>(i);
  return fallback;
}

bool Logger::configure(bool enable, const std::string& level, const std::string& file,
                       std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An unknown level name falls back to WARN on standard error but to INFO when a file is named.
  m_level = enable ? parseLevel(level, file.empty() ? WARN : INFO) : SILENT;
  if (m_file.is_open()) m_file.close();
  if (!enable || file.empty()) return true;
  std::string path = file;
  // The process id is all digits, so a replacement cannot form a new "%p" and the loop ends.
  for (std::size_t pos; (pos = path.find("%p")) != std::string::npos;)
    path.replace(pos, 2, std::to_string(getpid()));
  m_file.open(path, std::ios::app);
  if (!m_file) {
    error = "cannot open log file " + path;
    return false;
  }
  return true;
}

void Logger::write(Level level, const std::string& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::ostream& out = m_file.is_open() ? static_cast<std::ostream&>(m_file) : std::cerr;
  if (m_file.is_open()) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", std::localtime(&now));
    out << stamp;
  }
  out << "rtm " << kLevelNames[level] << ": " << message << std::endl;
}

}  // namespace RTC
