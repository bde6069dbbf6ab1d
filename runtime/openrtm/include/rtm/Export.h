// What libRTC shows other programs: it is built with hidden symbols, and
// only the framework API is marked RTM_EXPORT (the classes and functions of
// the headers under include/rtm, the port templates' helpers in
// rtm/detail included; the stubs of the IDL are visible as omniidl made
// them).
#ifndef RTM_EXPORT_H
#define RTM_EXPORT_H

#define RTM_EXPORT __attribute__((visibility("default")))
// The few internals of src/ that the runtime's own tools, tests and
// benchmarks link through rtm::core_internal and rtm::remote_internal;
// components never see them.
// The exported-symbol test allows an internal class only with this mark.
#define RTM_INTERNAL_EXPORT __attribute__((visibility("default")))
// A type nested in an exported class but defined under src/: it stays
// hidden, as it would outside the class.
#define RTM_NO_EXPORT __attribute__((visibility("hidden")))

#endif
