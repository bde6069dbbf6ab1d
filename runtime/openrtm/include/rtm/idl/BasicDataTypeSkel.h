// The basic data types in their CORBA C++ mapping, generated from our IDL.
#ifndef RTM_IDL_BASICDATATYPESKEL_H
#define RTM_IDL_BASICDATATYPESKEL_H

#include <omniORB4/CORBA.h>
#include <rtm/idl/BasicDataType.hh>
#include <rtm/DataTypeTraits.h>

#endif
