#include <coil/Time.h>

#include <cerrno>

namespace coil {

int sleep(TimeValue interval) {
  if (interval.sign() <= 0) return 0;
  timespec left{static_cast<time_t>(interval.sec()), interval.usec() * 1000};
  // A signal cuts nanosleep short: sleep on for what is left.
  while (nanosleep(&left, &left) != 0)
    if (errno != EINTR) return -1;
  return 0;
}

TimeValue gettimeofday() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return TimeValue(static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec));
}

}  // namespace coil
