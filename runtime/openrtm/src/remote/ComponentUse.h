// Holds a component for the length of a remote call (its guard, shared);
// OBJECT_NOT_EXIST once the component is being removed.
#ifndef RTM_SRC_COMPONENTUSE_H
#define RTM_SRC_COMPONENTUSE_H

#include <omniORB4/CORBA.h>

#include <shared_mutex>

#include "RemoteComponent.h"

namespace RTC {

class ComponentUse {
 public:
  explicit ComponentUse(RemoteComponent& entry) : m_lock(entry.guard) {
    if (!entry.alive) throw CORBA::OBJECT_NOT_EXIST();
  }

 private:
  std::shared_lock<std::shared_mutex> m_lock;
};

}  // namespace RTC

#endif
