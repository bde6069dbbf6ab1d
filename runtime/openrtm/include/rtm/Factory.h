/*
 * Supplies the pair of plain functions through which Manager::registerFactory's factories create
 * and delete components.
 */
#ifndef RTM_FACTORY_H
#define RTM_FACTORY_H

#include <rtm/RTObject.h>

namespace RTC {

class Manager;

typedef RTObject_impl* (*RtcNewFunc)(Manager* manager);
typedef void (*RtcDeleteFunc)(RTObject_impl* rtc);

template <class T>
RTObject_impl* Create(Manager* manager) {
  // T needs a constructor accepting a Manager*.
  return new T(manager);
}

template <class T>
void Delete(RTObject_impl* rtc) {
  delete rtc;
}

}  // namespace RTC

#endif
