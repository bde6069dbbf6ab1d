// What the simulator host offers the body I/O components of one run: the
// world's body, its time step and its time.
#ifndef ARMSIM_WORLDCONTROLLERIO_H
#define ARMSIM_WORLDCONTROLLERIO_H

#include <cnoid/ControllerIO>
#include <iostream>
#include <string>
#include <utility>

#include "ArmWorld.h"

namespace armsim {

class WorldControllerIO : public cnoid::ControllerIO {
 public:
  explicit WorldControllerIO(ArmWorld& world, std::string options = std::string(),
                             std::ostream& messages = std::cout)
      : world_(world), options_(std::move(options)), messages_(messages) {}

  cnoid::Body* body() override { return world_.body(); }
  std::string optionString() const override { return options_; }
  std::ostream& os() const override { return messages_; }
  double timeStep() const override { return world_.timeStep(); }
  double currentTime() const override { return world_.time(); }

 private:
  ArmWorld& world_;
  std::string options_;
  std::ostream& messages_;
};

}  // namespace armsim

#endif
