// What libcoil shows other programs: it is built with hidden symbols, and
// each class and function of its headers is marked COIL_EXPORT.
#ifndef COIL_EXPORT_H
#define COIL_EXPORT_H

#define COIL_EXPORT __attribute__((visibility("default")))

#endif
