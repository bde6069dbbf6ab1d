// DataPort.idl in its CORBA C++ mapping (the servant side: omniORB's one
// header holds stubs and skeletons alike).
#ifndef RTM_IDL_DATAPORTSKEL_H
#define RTM_IDL_DATAPORTSKEL_H

#include <omniORB4/CORBA.h>
#include <rtm/config_rtc.h>
#include <rtm/idl/DataPort.hh>

#endif
