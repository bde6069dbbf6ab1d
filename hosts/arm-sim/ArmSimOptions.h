// arm-sim's command line and its keys in the manager's configuration. Every
// option is a shorthand for an arm_sim.* key, so a run can be set up in an
// rtc.conf file as well; options given on the command line win.
#ifndef ARMSIM_ARMSIMOPTIONS_H
#define ARMSIM_ARMSIMOPTIONS_H

#include <coil/Properties.h>

#include <string>
#include <vector>

namespace armsim {

struct ArmSimOptions {
  std::string model;            // arm_sim.model
  std::string bodyIo;           // arm_sim.body_io: createComponent arguments
  double duration = 0;          // arm_sim.duration: seconds, 0 until SIGINT
  bool realtime = true;         // arm_sim.pacing: realtime or fast
  double commandTimeout = 0.1;  // arm_sim.command_timeout: seconds, 0 = no guard
  double maxJointSpeed = 0;     // arm_sim.max_joint_speed: rad/s, 0 = the model's
  std::string record;           // arm_sim.record: CSV path
  std::string recordJoystick;   // arm_sim.record_joystick: joystick script path
  std::string picture;          // arm_sim.picture: PNG path of the final pose
  std::string joystickScript;   // arm_sim.joystick.script
  std::string joystickDevice;   // arm_sim.joystick.device
  bool view = false;            // arm_sim.view: a live window
  std::string viewSnapshot;     // arm_sim.view_snapshot: PNG of the window at the end
  double viewFrameRate = 60;    // arm_sim.view_fps: frames per second at most
  bool progress = true;         // arm_sim.progress
  bool summary = true;          // arm_sim.summary
  // Not a key: whether the run fills StepTaps beyond its step and time:
  // the components' ports (analog, buttons, command) and the joints' q and
  // u. The recorders and the view tap them whatever this says; a host that
  // reads none of them clears it, which spares every write on those ports
  // a copy into the tap, and every step the copies into StepTaps.
  bool tapPorts = true;
  bool startOnCommand = false;  // arm_sim.start_on_command: no step before the first command
};

enum class ParseResult { Run, Help, Error };

// Splits the command line into the manager's arguments (-f, -o, and one
// -o arm_sim.KEY:VALUE for each of our options, after the others). With
// no -f and no $RTC_MANAGER_CONFIG, -f names the shipped configuration.
ParseResult parseArmSimOptions(int argc, char** argv, ArmSimOptions& options,
                               std::vector<std::string>& managerArgs, std::string& error);
// Reads the arm_sim.* keys; false with a message for a bad value.
bool applyConfig(const coil::Properties& config, ArmSimOptions& options, std::string& error);
std::string armSimUsage();
// Every arm_sim.* key the host reads.
std::vector<std::string> armSimKeys();
// The model that ships with the program: beside an installed program, else
// in the source tree it was built from.
std::string defaultModelPath();
// The shipped embedded set-up (conf/arm-sim.conf), found the same way.
std::string defaultConfigPath();

}  // namespace armsim

#endif
