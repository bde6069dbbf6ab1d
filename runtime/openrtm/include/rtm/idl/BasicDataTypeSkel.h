// The basic data types in their CORBA C++ mapping, generated from our IDL.
#ifndef RTM_IDL_BASICDATATYPESKEL_H
#define RTM_IDL_BASICDATATYPESKEL_H

#include <omniORB4/CORBA.h>
#include <rtm/idl/BasicDataType.hh>
#pragma push_macro("RTM_INTERNAL")
#undef RTM_INTERNAL
#define RTM_INTERNAL 1
#include <rtm/detail/DataTypeTraits.h>
#pragma pop_macro("RTM_INTERNAL")

#endif
