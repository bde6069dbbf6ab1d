#ifndef RTM_INPORTBASE_H
#define RTM_INPORTBASE_H

#include <rtm/PortBase.h>

#include <memory>

namespace RTC {

class SampleSink;

class InPortBase : public PortBase {
 public:
  virtual bool isNew() = 0;
  virtual bool read() = 0;

  // Runtime side: a connection from another process into the buffer, and
  // closing the buffer for good (waking every writer waiting on it).
  virtual std::unique_ptr<SampleSink> makeSampleSink(const BufferPolicy& policy) = 0;
  virtual void closeBuffer() = 0;

 protected:
  InPortBase(const char* name, CORBA::TypeCode_ptr typeCode) : PortBase(name, PORT_IN, typeCode) {}
};

}  // namespace RTC

#endif
