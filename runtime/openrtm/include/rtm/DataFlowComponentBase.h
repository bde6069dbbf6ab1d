/*
 * Gives components a base that adds no behaviour of its own to RTObject_impl, only forwarding the
 * manager.
 */
#ifndef RTM_DATAFLOWCOMPONENTBASE_H
#define RTM_DATAFLOWCOMPONENTBASE_H

#include <rtm/Export.h>
#include <rtm/RTObject.h>

namespace RTC {

class RTM_EXPORT DataFlowComponentBase : public RTObject_impl {
 public:
  explicit DataFlowComponentBase(Manager* manager) : RTObject_impl(manager) {}
  virtual ~DataFlowComponentBase() {}
};

}  // namespace RTC

#endif
