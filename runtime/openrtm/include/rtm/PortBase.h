// What every port has: a name, a direction (in, out, or a service port's
// interfaces), the data type a data port carries (its type code and
// repository id), and the component that registered it.
#ifndef RTM_PORTBASE_H
#define RTM_PORTBASE_H

#include <coil/Properties.h>
#include <omniORB4/CORBA.h>
#include <rtm/Export.h>
#pragma push_macro("RTM_INTERNAL")
#undef RTM_INTERNAL
#define RTM_INTERNAL 1
#include <rtm/detail/RingBuffer.h>
#pragma pop_macro("RTM_INTERNAL")

#include <string>

namespace RTC {

class RTObject_impl;

enum PortDirection { PORT_IN, PORT_OUT, PORT_SERVICE };

// WRITE_ERROR: the reader refused the sample or the call failed, and the
// connection may still work. WRITE_UNENCODABLE: the sample has a value its
// encoding cannot carry (a wide character beyond UTF-16), so it was not sent.
enum WriteStatus {
  WRITE_OK,
  WRITE_FULL,
  WRITE_TIMEOUT,
  WRITE_CONNECTION_LOST,
  WRITE_ERROR,
  WRITE_UNENCODABLE
};

class RTM_EXPORT PortBase {
 public:
  virtual ~PortBase() {}

  const char* getName() const { return m_name.c_str(); }
  PortDirection direction() const { return m_direction; }
  const char* dataType() const { return m_dataType.c_str(); }
  // Nil for a port that carries no data type.
  CORBA::TypeCode_ptr typeCode() const { return m_typeCode.in(); }
  virtual int connectionCount() const = 0;

  RTObject_impl* owner() const { return m_owner; }
  void setOwner(RTObject_impl* owner) { m_owner = owner; }

  // The objects a port offers are served only while its component is
  // active: the component activates them after onActivated and deactivates
  // them before onDeactivated. Data ports offer none.
  virtual void activateInterfaces() {}
  virtual void deactivateInterfaces() {}

 protected:
  // Takes over `typeCode`; nil for a service port.
  PortBase(const char* name, PortDirection direction, CORBA::TypeCode_ptr typeCode)
      : m_name(name),
        m_direction(direction),
        m_typeCode(typeCode),
        m_dataType(CORBA::is_nil(typeCode) ? "" : typeCode->id()),
        m_owner(0) {}

 private:
  PortBase(const PortBase&);
  PortBase& operator=(const PortBase&);

  std::string m_name;
  PortDirection m_direction;
  CORBA::TypeCode_var m_typeCode;
  std::string m_dataType;
  RTObject_impl* m_owner;
};

// Reads the buffer.* keys of a connection's properties (with or without the
// "dataport." prefix) over the defaults; false with a message for a bad value.
RTM_EXPORT bool parseBufferPolicy(const coil::Properties& connection, BufferPolicy& policy,
                                  std::string& error);
// Each side of a connection reads its own buffer keys over the shared ones:
// dataport.outport.buffer.* (the writer's: a pull connection's buffer, a
// new publisher's queue) or dataport.inport.buffer.* (the reader's) over
// dataport.buffer.*; these give them as dataport.buffer.*, for
// parseBufferPolicy and the publisher's settings.
RTM_EXPORT coil::Properties outportBufferProperties(const coil::Properties& connection);
RTM_EXPORT coil::Properties inportBufferProperties(const coil::Properties& connection);

}  // namespace RTC

#endif
