/*
 * Holds a time span as seconds and microseconds. Construction, assignment from a double and the
 * arithmetic all pass through normalize, which keeps m_usec under one second in size and never
 * opposite in sign to m_sec.
 */
#include <coil/TimeValue.h>

#include <cmath>

namespace coil {

namespace {

const long kUsecPerSec = 1000000;

}  // namespace

TimeValue::TimeValue(long sec, long usec) : m_sec(sec), m_usec(usec) { normalize(); }

TimeValue::TimeValue(double timeval) : m_sec(0), m_usec(0) { *this = timeval; }

TimeValue TimeValue::operator=(double time) {
  m_sec = static_cast<long>(time);
  // Rounding can reach a full 1000000, which normalize carries: 1.9999999 becomes 2 s and 0 us.
  m_usec = std::lround((time - static_cast<double>(m_sec)) * kUsecPerSec);
  normalize();
  return *this;
}

TimeValue TimeValue::operator-(const TimeValue& tm) const {
  return TimeValue(m_sec - tm.m_sec, m_usec - tm.m_usec);
}

TimeValue TimeValue::operator+(const TimeValue& tm) const {
  return TimeValue(m_sec + tm.m_sec, m_usec + tm.m_usec);
}

TimeValue::operator double() const {
  return static_cast<double>(m_sec) + static_cast<double>(m_usec) / kUsecPerSec;
}

int TimeValue::sign() const {
  if (m_sec != 0) return m_sec > 0 ? 1 : -1;
  if (m_usec != 0) return m_usec > 0 ? 1 : -1;
  return 0;
}

// Carries whole seconds first, then settles mixed signs: 2 s and -300000 us become 1 s and 700000
// us.
void TimeValue::normalize() {
  m_sec += m_usec / kUsecPerSec;
  m_usec %= kUsecPerSec;
  if (m_sec > 0 && m_usec < 0) {
    --m_sec;
    m_usec += kUsecPerSec;
  } else if (m_sec < 0 && m_usec > 0) {
    ++m_sec;
    m_usec -= kUsecPerSec;
  }
}

}  // namespace coil
