// SDOPackage.idl in its CORBA C++ mapping (the servant side: omniORB's one
// header holds stubs and skeletons alike).
#ifndef RTM_IDL_SDOPACKAGESKEL_H
#define RTM_IDL_SDOPACKAGESKEL_H

#include <omniORB4/CORBA.h>
#include <rtm/config_rtc.h>
#include <rtm/idl/SDOPackage.hh>

#endif
