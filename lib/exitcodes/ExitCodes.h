// The exit statuses of every program: rtm-host, arm-sim, rtm-ctl and
// joy-play (arm-demo, a script, keeps the same numbers and passes arm-sim's
// on). A number means one kind of outcome in all of them, and scripts rely
// on it: never give one a second meaning. Each program's --help lists the
// ones it uses and what they mean there.
#ifndef ARM_EXITCODES_H
#define ARM_EXITCODES_H

namespace armexit {

enum ExitCode {
  kExitOk = 0,
  kExitFailure = 1,         // the job could not be done: a file, module, component, peer, device
  kExitUsage = 2,           // the command line or the configuration is wrong
  kExitDiverged = 3,        // arm-sim: the physics gave no valid state (see the message)
  kExitComponentError = 4,  // arm-sim: a fast run's component entered its error state
};

}  // namespace armexit

#endif
