/*
 * Finds, for a repository id known only at run time, the functions that handle ports of that data
 * type. Each table row holds instances of the templates below for one type, reached through the
 * untyped port bases. The casts to the typed ports are unchecked, so the row must match the real
 * type of each port passed in.
 */
#include "RemoteDataType.h"

#include <rtm/OutPort.h>

#include "CdrOutConnector.h"
#include "TypedSampleSink.h"

namespace RTC {

namespace {

template <class DataType>
std::unique_ptr<SampleSink> makeSink(InPortBase& in, const BufferPolicy& policy) {
  return std::unique_ptr<SampleSink>(
      new TypedSampleSink<DataType>(static_cast<InPort<DataType>&>(in).sharedBuffer(), policy));
}

template <class DataType>
void addRemote(OutPortBase& out, const ConnectorInfo& profile,
               std::unique_ptr<CdrPublisher> publisher, bool littleEndian) {
  // The publisher moves into the new connector, and the connector into the out-port.
  static_cast<OutPort<DataType>&>(out).addConnector(std::unique_ptr<OutConnector<DataType> >(
      new CdrOutConnector<DataType>(profile, std::move(publisher), littleEndian)));
}

template <class DataType>
void addLocal(OutPortBase& out, InPortBase& in, const ConnectorInfo& profile,
              const BufferPolicy& policy) {
  // Both ports are cast to the same DataType, and the connector gets the in-port's own shared
  // buffer.
  static_cast<OutPort<DataType>&>(out).addConnector(
      std::unique_ptr<OutConnector<DataType> >(new InProcessConnector<DataType>(
          profile, static_cast<InPort<DataType>&>(in).sharedBuffer(), policy)));
}

template <class DataType>
void close(InPortBase& in) {
  static_cast<InPort<DataType>&>(in).sharedBuffer()->close();
}

template <class DataType>
RemoteDataType entry() {
  // The values must stay in the order of RemoteDataType's members.
  return RemoteDataType{DataTypeTraits<DataType>::repositoryId(), &makeSink<DataType>,
                        &addRemote<DataType>, &addLocal<DataType>, &close<DataType>};
}

}  // namespace

const RemoteDataType* findRemoteDataType(const std::string& repositoryId) {
  // Built on the first call and kept until the program ends, so returned pointers stay valid. A
  // further data type needs its own entry here; an id without one gives null.
  static const RemoteDataType kTypes[] = {entry<TimedShort>(), entry<TimedLong>(),
                                          entry<TimedULong>(), entry<TimedString>(),
                                          entry<TimedDoubleSeq>()};
  for (const RemoteDataType& type : kTypes)
    if (repositoryId == type.repositoryId) return &type;
  return nullptr;
}

}  // namespace RTC
