// arm-sim's exit statuses. --help lists them; scripts rely on them.
#ifndef ARMSIM_EXITCODES_H
#define ARMSIM_EXITCODES_H

namespace armsim {

enum ExitCode {
  kExitOk = 0,
  kExitFailure = 1,         // a run that could not start or finish: model, component, file, window
  kExitUsage = 2,           // the command line or the configuration is wrong
  kExitDiverged = 3,        // the physics gave no valid state (see the message)
  kExitComponentError = 4,  // a fast run's component entered its error state
};

}  // namespace armsim

#endif
