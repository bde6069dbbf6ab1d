// Sleeping and the time of day, as components call them.
#ifndef COIL_TIME_H
#define COIL_TIME_H

#include <coil/Export.h>
#include <coil/TimeValue.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace coil {

inline unsigned int sleep(unsigned int seconds) { return ::sleep(seconds); }
// Sleeps for the whole interval, a signal notwithstanding; 0 once done
// (at once for an interval that is not positive).
COIL_EXPORT int sleep(TimeValue interval);
inline int usleep(useconds_t usec) { return ::usleep(usec); }

inline int gettimeofday(struct timeval* tv, struct timezone* tz) { return ::gettimeofday(tv, tz); }
COIL_EXPORT TimeValue gettimeofday();
inline int settimeofday(const struct timeval* tv, const struct timezone* tz) {
  return ::settimeofday(tv, tz);
}

}  // namespace coil

#endif
