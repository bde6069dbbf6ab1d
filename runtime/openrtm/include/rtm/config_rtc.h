// What this build of the middleware is: its version and the ORB under it.
// Headers generated for a component's own IDL (rtm-skelwrapper) include it
// first, so they can tell the ORB's headers apart.
#ifndef RTM_CONFIG_RTC_H
#define RTM_CONFIG_RTC_H

#define RTM_MAJOR_VERSION 1
#define RTM_MINOR_VERSION 1
#define RTM_REVISION_NUM 2
#define RTM_VERSION "1.1.2"
#define RTM_SHORT_VERSION "1.1"

// omniORB 4.2, with the CORBA 2.3 C++ mapping of servants (reference
// counted ServantBase).
#define ORB_IS_OMNIORB 1
#define RTM_OMNIORB_42 1
#define RTC_CORBA_CXXMAPPING11 1

#endif
