// What the ORB side does with ports of one data type without knowing the
// type at compile time. Ports carrying a type listed here are the runtime's
// InPort<T> and OutPort<T> of that type.
#ifndef RTM_SRC_REMOTEDATATYPE_H
#define RTM_SRC_REMOTEDATATYPE_H

#include <rtm/InPortBase.h>
#include <rtm/OutPortBase.h>

#include <memory>
#include <string>

#include "CdrPublisher.h"
#include "SampleSink.h"

namespace RTC {

struct RemoteDataType {
  const char* repositoryId;
  // A remote connection into the in-port, feeding its buffer.
  std::unique_ptr<SampleSink> (*makeSink)(InPortBase& in, const BufferPolicy& policy);
  // Adds a connection to another process to the out-port, under `profile.id`.
  void (*addRemote)(OutPortBase& out, const ConnectorInfo& profile,
                    std::unique_ptr<CdrPublisher> publisher, bool littleEndian);
  // Adds an in-process connection to `in` (same type) under `profile.id`.
  void (*addLocal)(OutPortBase& out, InPortBase& in, const ConnectorInfo& profile,
                   const BufferPolicy& policy);
  // Wakes and fails every writer waiting on the in-port's buffer, for good.
  void (*close)(InPortBase& in);
};

// Null for a type that cannot cross processes.
const RemoteDataType* findRemoteDataType(const std::string& repositoryId);

}  // namespace RTC

#endif
