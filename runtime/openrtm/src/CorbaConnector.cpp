/*
 * Implements the out-port end of a remote connection and the table that lets untyped code work on
 * typed ports. A put through SinkChannel turns the reader's answer or a CORBA exception into a
 * WriteStatus, which separates a lost connection from a failure that may pass.
 * findRemoteDataType() picks the table row whose functions cast a port to its real type, so a row
 * must only be used on ports of that data type.
 */
#include "CorbaConnector.h"

#include <rtm/detail/Logger.h>

namespace RTC {

namespace {

template <class DataType>
std::string addConnector(OutPortBase& out, RTM::DataSink_ptr sink,
                         const coil::Properties& properties, const std::string& peer,
                         const std::string& description, Logger& logger) {
  OutPort<DataType>& port = static_cast<OutPort<DataType>&>(out);
  const ConnectorProfile profile = port.makeProfile(properties, peer);
  // The port takes ownership of the connector, hence the id is returned from the local profile.
  port.addConnector(std::unique_ptr<OutConnector<DataType> >(
      new CorbaConnector<DataType>(profile, sink, description, logger)));
  return profile.id;
}

template <class DataType>
void attach(InPortBase& in, const BufferPolicy& policy) {
  static_cast<InPort<DataType>&>(in).sharedBuffer()->attach(policy);
}

template <class DataType>
void detach(InPortBase& in) {
  static_cast<InPort<DataType>&>(in).sharedBuffer()->detach();
}

template <class DataType>
void close(InPortBase& in) {
  static_cast<InPort<DataType>&>(in).sharedBuffer()->close();
}

template <class DataType>
RemoteDataType entry() {
  return RemoteDataType{DataTypeTraits<DataType>::repositoryId(), &addConnector<DataType>,
                        &attach<DataType>, &detach<DataType>, &close<DataType>};
}

}  // namespace

// The _var releases its reference when destroyed, so it needs a duplicate of its own.
SinkChannel::SinkChannel(RTM::DataSink_ptr sink, const std::string& description, Logger& logger)
    : m_sink(RTM::DataSink::_duplicate(sink)), m_description(description), m_logger(logger) {}

SinkChannel::~SinkChannel() {
  // With the connection known to be lost, a call to the reader would be pointless. Otherwise
  // exceptions are swallowed, as none may leave a destructor.
  if (m_lost) return;
  try {
    m_sink->release();
  } catch (const CORBA::Exception&) {
    // The reader went away meanwhile; its end goes with it.
  }
}

WriteStatus SinkChannel::put(const RTM::OctetSeq& sample) {
  WriteStatus status = WRITE_OK;
  const char* failure = "";
  try {
    switch (m_sink->put(sample, omni::myByteOrder)) {
      case RTM::PUT_OK:
        break;
      case RTM::PUT_REFUSED:
        status = WRITE_FULL;
        failure = "the reader did not take the sample (buffer full, or not decodable)";
        break;
      default:
        status = WRITE_CONNECTION_LOST;
        failure = "the reader closed the connection";
        break;
    }
  } catch (const CORBA::TIMEOUT&) {
    status = WRITE_TIMEOUT;
    failure = "the reader did not answer within the call timeout";
  } catch (const CORBA::TRANSIENT& e) {
    // A timed-out call is TRANSIENT when the ORB is told to raise that.
    const bool timedOut = e.minor() == omni::TRANSIENT_CallTimedout;
    status = timedOut ? WRITE_TIMEOUT : WRITE_CONNECTION_LOST;
    failure = timedOut ? "the reader did not answer within the call timeout" : "TRANSIENT";
  } catch (const CORBA::COMM_FAILURE&) {
    status = WRITE_CONNECTION_LOST;
    failure = "COMM_FAILURE";
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    status = WRITE_CONNECTION_LOST;
    failure = "OBJECT_NOT_EXIST";
  } catch (const CORBA::SystemException& e) {
    status = WRITE_FULL;  // not taken this time; the connection may still work
    failure = e._name();
  }
  if (status == WRITE_CONNECTION_LOST) {
    m_lost = true;
    RTM_LOG(m_logger, WARN, m_description << ": connection lost (" << failure << "); dropped");
  } else if (status != WRITE_OK && !m_failing) {
    RTM_LOG(m_logger, WARN, m_description << ": " << failure);
  }
  m_failing = status != WRITE_OK;
  return status;
}

const RemoteDataType* findRemoteDataType(const std::string& repositoryId) {
  // Static, so the returned pointers stay valid after the call and can be kept by connections.
  static const RemoteDataType kTypes[] = {entry<TimedULong>(), entry<TimedString>(),
                                          entry<TimedDoubleSeq>()};
  for (const RemoteDataType& type : kTypes)
    if (repositoryId == type.repositoryId) return &type;
  return nullptr;
}

}  // namespace RTC
