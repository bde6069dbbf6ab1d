// How an out-port sends on one connection, read from the connection's
// properties: subscription type, push rate and policy, byte order and the
// time a put may take.
#ifndef RTM_SRC_PUBLISHERSETTINGS_H
#define RTM_SRC_PUBLISHERSETTINGS_H

#include <coil/Properties.h>

#include <string>

namespace RTC {

struct PublisherSettings {
  enum Subscription { FLUSH, NEW, PERIODIC };
  enum PushPolicy { PUSH_ALL, PUSH_FIFO, PUSH_SKIP, PUSH_NEW };

  Subscription subscription = FLUSH;
  PushPolicy pushPolicy = PUSH_NEW;
  unsigned long skipCount = 0;
  double pushRate = 0;          // Hz, periodic only
  bool littleEndian = true;     // samples are little-endian unless the first item is "big"
  double callTimeout = 0.1;     // seconds a put may take; 0: no limit
  std::size_t queueLength = 8;  // new: samples held for the thread (buffer.length)
  // new: puts in flight at once (publisher.max_in_flight), each on a
  // sending thread of its own; 1 is one put per round trip.
  std::size_t maxInFlight = 1;
  // The largest sample this process sends (corba.limits.max_sample_size):
  // its ORB would refuse a larger message, and the failure would look like
  // a lost connection.
  std::size_t maxSampleSize = static_cast<std::size_t>(-1);
};

// Reads dataport.subscription_type, publisher.push_rate / push_policy /
// skip_count / max_in_flight, serializer.cdr.endian, call_timeout and
// buffer.length.
// False with a one-line reason; `code` is the connect return code it
// stands for (RTC_ERROR for a subscription problem, UNSUPPORTED for a
// byte order, BAD_PARAMETER otherwise).
bool parsePublisherSettings(const coil::Properties& connection, PublisherSettings& settings,
                            std::string& error, int& code);

// The first comma item of dataport.serializer.cdr.endian: true for little
// (also when absent), false for big; false with `valid` false otherwise.
bool firstEndianIsLittle(const coil::Properties& connection, bool& valid);

}  // namespace RTC

#endif
