// The basic data types in their CORBA C++ mapping, generated from our IDL
// with the Any operators and type codes. A component includes this before
// the port headers: the ports find the types' Any operators by the lookup
// that sees only what was declared before them.
#ifndef RTM_IDL_BASICDATATYPESKEL_H
#define RTM_IDL_BASICDATATYPESKEL_H

#include <omniORB4/CORBA.h>
#include <rtm/idl/BasicDataType.hh>

#endif
