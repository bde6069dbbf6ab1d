#include "frame/ArmFrame.h"
#include "hosts/arm-sim/ArmSimOptions.h"
