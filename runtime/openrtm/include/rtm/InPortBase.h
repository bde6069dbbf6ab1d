#ifndef RTM_INPORTBASE_H
#define RTM_INPORTBASE_H

#include <rtm/PortBase.h>

namespace RTC {

class InPortBase : public PortBase {
 public:
  virtual bool isNew() = 0;
  virtual bool read() = 0;

 protected:
  InPortBase(const char* name, const char* dataType) : PortBase(name, PORT_IN, dataType) {}
};

}  // namespace RTC

#endif
