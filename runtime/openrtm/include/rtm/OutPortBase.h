#ifndef RTM_OUTPORTBASE_H
#define RTM_OUTPORTBASE_H

#include <rtm/InPortBase.h>

#include <memory>
#include <string>
#include <vector>

namespace RTC {

class InPortBase;
class SamplePublisher;

struct ConnectorInfo {
  ConnectorInfo() : reader(0) {}
  std::string id;
  std::string peer;  // "Instance.port" of the other end, as far as known
  coil::Properties properties;
  // In process: the port it feeds, to tell which one (never dereferenced:
  // the reader may be gone); null for a connection to another process.
  const InPortBase* reader;
};

class OutPortBase : public PortBase {
 public:
  virtual bool write() = 0;

  // Connects this port to an in-port of the same process. False with a
  // message in `error` when the types differ or a buffer.* value is bad.
  virtual bool connect(InPortBase& in, const coil::Properties& properties, std::string& error,
                       std::string* connectorId = 0) = 0;
  virtual bool disconnect(const std::string& connectorId) = 0;
  virtual void disconnectAll() = 0;
  virtual std::vector<ConnectorInfo> connectors() const = 0;

  // Runtime side: a connection to another process, under `profile.id`; a
  // connection to `in` (of this process and of the same data type); and a
  // sample of the port's type in an Any, for the port's profile.
  virtual void addRemoteConnector(const ConnectorInfo& profile,
                                  std::unique_ptr<SamplePublisher> publisher,
                                  bool littleEndian) = 0;
  virtual void addLocalConnector(InPortBase& in, const ConnectorInfo& profile,
                                 const BufferPolicy& policy) = 0;
  virtual void lastSample(CORBA::Any& out) const = 0;

 protected:
  OutPortBase(const char* name, CORBA::TypeCode_ptr typeCode)
      : PortBase(name, PORT_OUT, typeCode) {}
};

}  // namespace RTC

#endif
