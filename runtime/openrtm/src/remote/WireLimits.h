// Bounds on what this process takes from the network: every property
// list, name, value and sample a peer sends is checked against these before
// it is used, and the ORB refuses messages larger than they allow.
#ifndef RTM_SRC_WIRELIMITS_H
#define RTM_SRC_WIRELIMITS_H

#include <coil/Properties.h>

#include <cstddef>
#include <string>

namespace RTC {

struct WireLimits {
  std::size_t maxSampleSize = 1 << 20;  // octets of one CdrData sample
  std::size_t maxProperties = 128;      // entries of one property list
  std::size_t maxPropertyName = 256;    // characters of a name
  std::size_t maxPropertyValue = 4096;  // characters of a string value
  std::size_t maxPropertyDepth = 8;     // '.'-separated levels of a name
  std::size_t maxPorts = 8;             // ports named in one connector
  // Connectors of one port. What one costs is bounded: on the writer's
  // side its profile (bounded by the property limits above), a publisher
  // and, for new and periodic, a thread and a queue of at most
  // buffer.length samples of at most maxSampleSize; on the reader's side a
  // servant and one decoded sample. The octets of a write are encoded once
  // and shared by all of a port's connections. bench_remote measures the
  // resident memory per flush connection.
  std::size_t maxConnectors = 1000;
  double sweepInterval = 10.0;   // seconds between dead-peer sweeps
  double deactivateBound = 0.5;  // seconds deactivate_component waits

  // The ORB's limit on one GIOP message: a sample and its request around it.
  std::size_t maxMessageSize() const { return maxSampleSize + (256 << 10); }
};

// From the corba.limits.* keys over the defaults; false with a reason.
bool readWireLimits(const coil::Properties& config, WireLimits& limits, std::string& error);

}  // namespace RTC

#endif
