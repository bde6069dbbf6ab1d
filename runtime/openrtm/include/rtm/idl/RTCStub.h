// RTC.idl in its CORBA C++ mapping (the caller side: omniORB's one
// header holds stubs and skeletons alike).
#ifndef RTM_IDL_RTCSTUB_H
#define RTM_IDL_RTCSTUB_H

#include <omniORB4/CORBA.h>
#include <rtm/config_rtc.h>
#include <rtm/idl/RTC.hh>

#endif
