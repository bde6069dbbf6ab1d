// A component's face to other processes: its control servant, the sinks
// that remote writers put samples into, and the connect logic both of them
// and the code-level interface (rtm/RemoteConnection.h) share.
#ifndef RTM_SRC_COMPONENTSERVANT_H
#define RTM_SRC_COMPONENTSERVANT_H

#include <atomic>
#include <memory>
#include <string>

#include "CorbaConnector.h"
#include "CorbaRuntime.h"

namespace RTC {

class ComponentServant : public POA_RTM::ComponentControl {
 public:
  ComponentServant(CorbaRuntime& runtime, const std::shared_ptr<RemoteComponent>& entry);

  char* instanceName() override;
  char* typeName() override;
  RTM::LifeCycleState getState() override;
  RTM::PortInfoSeq* getPorts() override;
  char* connect(const char* port, RTM::ComponentControl_ptr peer, const char* peerPort,
                const RTM::NVList& properties) override;
  CORBA::Long disconnect(const char* port, RTM::ComponentControl_ptr peer,
                         const char* peerPort) override;
  void disconnectById(const char* port, const char* connectorId) override;
  RTM::DataSink_ptr attach(const char* port, const char* dataType, const RTM::NVList& properties,
                           RTM::ComponentControl_ptr writer, const char* writerPort) override;
  RTM::ReturnCode activate() override;
  RTM::ReturnCode deactivate() override;
  RTM::ReturnCode reset() override;
  char* activeConfigurationSet() override;
  RTM::NVList* getConfiguration() override;
  char* getParameter(const char* name) override;
  void setParameter(const char* name, const char* value) override;

 private:
  OutPortBase& outPort(const char* name);
  void dropDeadWriters(const std::string& port);

  CorbaRuntime& m_runtime;
  std::shared_ptr<RemoteComponent> m_entry;
};

// One remote connection into an in-port: decodes what the writer puts into
// the port's buffer, under the connection's buffer policy.
class DataSinkServant : public POA_RTM::DataSink {
 public:
  DataSinkServant(CorbaRuntime& runtime, const std::shared_ptr<RemoteComponent>& owner,
                  InPortBase& port, const RemoteDataType& type, const BufferPolicy& policy,
                  const std::string& id, const std::string& writer,
                  RTM::ComponentControl_ptr writerReference);

  RTM::PutStatus put(const RTM::OctetSeq& sample, CORBA::Boolean littleEndian) override;
  void release() override;

  // Stops feeding the port; once, whoever comes first.
  void close();
  InPortBase& port() const { return m_port; }
  const std::string& id() const { return m_id; }
  const std::string& writer() const { return m_writer; }
  RTM::ComponentControl_ptr writerReference() const { return m_writerReference.in(); }

 private:
  CorbaRuntime& m_runtime;
  std::shared_ptr<RemoteComponent> m_owner;
  InPortBase& m_port;
  const RemoteDataType& m_type;
  BufferPolicy m_policy;
  std::string m_id;
  std::string m_writer;
  RTM::ComponentControl_var m_writerReference;
  std::atomic<bool> m_closed;
};

// Connects out-port `out` of `writer` to the in-port `peerPort` of the
// component behind `peer`: in-process when that component lives in this
// process, else through a CorbaConnector. Returns the connector id; throws
// RTM::NotFound or RTM::Refused with a message that names both ends.
std::string connectOutPort(CorbaRuntime& runtime, const std::shared_ptr<RemoteComponent>& writer,
                           OutPortBase& out, RTM::ComponentControl_ptr peer,
                           const std::string& peerPort, const coil::Properties& properties);

// Takes a remote connection into `entry`'s in-ports out of service and
// deactivates its servant. False if it was gone already.
bool removeSink(CorbaRuntime& runtime, RemoteComponent& entry, DataSinkServant* sink);

}  // namespace RTC

#endif
