// RTC.idl in its CORBA C++ mapping (the servant side: omniORB's one
// header holds stubs and skeletons alike).
#ifndef RTM_IDL_RTCSKEL_H
#define RTM_IDL_RTCSKEL_H

#include <omniORB4/CORBA.h>
#include <rtm/config_rtc.h>
#include <rtm/idl/RTC.hh>

#endif
