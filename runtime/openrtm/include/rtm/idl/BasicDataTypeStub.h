// The basic data types, for a program that only calls: the same header as
// the servant side's.
#ifndef RTM_IDL_BASICDATATYPESTUB_H
#define RTM_IDL_BASICDATATYPESTUB_H

#include <rtm/idl/BasicDataTypeSkel.h>

#endif
