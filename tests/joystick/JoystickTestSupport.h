// Helpers for the joystick tests, from tests/support: a fresh directory per
// test, a FIFO writer that speaks the joystick event format, and waiting
// with a generous limit.
#ifndef JOYSTICK_TEST_SUPPORT_H
#define JOYSTICK_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JoystickEvents.h"
#include "ScratchDir.h"
#include "WaitUntil.h"

namespace joytest {

// Long enough for a loaded machine; a passing wait ends as soon as its
// condition holds.
constexpr std::chrono::seconds kPatience{10};

using TempDir = testsupport::ScratchDir;
using testsupport::announcement;
using testsupport::axisEvent;
using testsupport::buttonEvent;
using testsupport::FifoWriter;
using testsupport::makeEvent;
using testsupport::waitUntil;

}  // namespace joytest

#endif
