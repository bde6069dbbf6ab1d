// What the body libraries (CnoidUtil, CnoidBody, the body I/O component
// base) show other programs: they are built with hidden symbols, and each
// class of these headers is marked CNOID_EXPORT.
#ifndef CNOID_EXPORT_H
#define CNOID_EXPORT_H

#define CNOID_EXPORT __attribute__((visibility("default")))

#endif
