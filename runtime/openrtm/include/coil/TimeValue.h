// A time interval in seconds and microseconds, kept normalised: |usec| below
// a million, and both of the same sign.
#ifndef COIL_TIMEVALUE_H
#define COIL_TIMEVALUE_H

#include <coil/Export.h>

namespace coil {

class COIL_EXPORT TimeValue {
 public:
  TimeValue(long sec = 0, long usec = 0);
  // Whole seconds, and the fraction rounded to the nearest microsecond
  // (halves away from zero).
  TimeValue(double timeval);

  long sec() const { return m_sec; }
  long usec() const { return m_usec; }

  // The framework's operators take a non-const right side; these take any.
  TimeValue operator-(const TimeValue& tm) const;
  TimeValue operator+(const TimeValue& tm) const;
  TimeValue operator=(double time);
  operator double() const;
  // -1, 0 or 1: the sign of sec, else of usec.
  int sign() const;

 private:
  void normalize();

  long m_sec;
  long m_usec;
};

}  // namespace coil

#endif
