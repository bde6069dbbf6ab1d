// The out-port side of a connection to another process: each sample is
// encoded to CDR in this process's byte order and put to the reader's
// DataSink with a two-way call bounded by the connection's call timeout.
#ifndef RTM_SRC_CORBACONNECTOR_H
#define RTM_SRC_CORBACONNECTOR_H

#include <rtm/InPort.h>
#include <rtm/detail/OutConnector.h>
#include <rtm/OutPort.h>

#include <rtm/idl/DataPort.hh>
#include <string>

namespace RTC {

class Logger;

// One put and what it means for the connection; logs the first failure of
// a run of them (not every one: a writer may try a thousand times a second).
class SinkChannel {
 public:
  SinkChannel(RTM::DataSink_ptr sink, const std::string& description, Logger& logger);
  ~SinkChannel();  // releases the reader's end unless the reader is gone
  WriteStatus put(const RTM::OctetSeq& sample);

 private:
  SinkChannel(const SinkChannel&) = delete;
  SinkChannel& operator=(const SinkChannel&) = delete;

  RTM::DataSink_var m_sink;
  std::string m_description;  // "Writer0.out -> Reader0.in"
  Logger& m_logger;
  bool m_lost = false;
  bool m_failing = false;
};

template <class DataType>
class CorbaConnector : public OutConnector<DataType> {
 public:
  CorbaConnector(const ConnectorProfile& profile, RTM::DataSink_ptr sink,
                 const std::string& description, Logger& logger)
      : OutConnector<DataType>(profile), m_channel(sink, description, logger), m_stream(256) {}

  // The port calls this under its own lock, so the stream is never shared.
  WriteStatus write(const DataType& sample) override {
    m_stream.rewindPtrs();
    sample >>= m_stream;
    const CORBA::ULong size = m_stream.bufSize();
    const RTM::OctetSeq encoded(size, size, static_cast<CORBA::Octet*>(m_stream.bufPtr()), false);
    return m_channel.put(encoded);
  }

 private:
  SinkChannel m_channel;
  cdrMemoryStream m_stream;
};

// What the ORB side needs to do with ports of one data type without knowing
// the type at compile time. Ports carrying a type listed here are the
// runtime's InPort<T> and OutPort<T> of that type.
struct RemoteDataType {
  const char* repositoryId;
  // Adds a connector to `sink` to the out-port; returns the connector id.
  std::string (*addConnector)(OutPortBase& out, RTM::DataSink_ptr sink,
                              const coil::Properties& properties, const std::string& peer,
                              const std::string& description, Logger& logger);
  // A remote connection starts or stops feeding the in-port's buffer.
  void (*attach)(InPortBase& in, const BufferPolicy& policy);
  void (*detach)(InPortBase& in);
  // Wakes and fails every writer waiting on the in-port's buffer, for good.
  void (*close)(InPortBase& in);
};

// Null for a type that cannot cross processes.
const RemoteDataType* findRemoteDataType(const std::string& repositoryId);

}  // namespace RTC

#endif
