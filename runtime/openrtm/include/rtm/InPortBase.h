#ifndef RTM_INPORTBASE_H
#define RTM_INPORTBASE_H

#include <rtm/PortBase.h>

namespace RTC {

class InPortBase : public PortBase {
 public:
  virtual bool isNew() = 0;
  virtual bool read() = 0;

  // A sample in CDR form from a remote connection: decoded into this port's
  // buffer. False (and counted) when it does not decode to the port's type.
  virtual bool putEncoded(const unsigned char* data, std::size_t length, bool littleEndian,
                          BufferFullPolicy policy, double timeout) = 0;
  unsigned long rejectedSamples() const { return m_rejected; }

 protected:
  InPortBase(const char* name, const char* dataType)
      : PortBase(name, PORT_IN, dataType), m_rejected(0) {}
  unsigned long m_rejected;
};

}  // namespace RTC

#endif
