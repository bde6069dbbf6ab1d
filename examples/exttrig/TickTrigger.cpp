// TickTrigger: finds a component through a naming service and ticks its
// first execution context, which must be an externally triggered one.
// Usage: TickTrigger HOST:PORT [NAME [TICKS]]   (TickCounter0.rtc, 5)
#include <rtm/idl/OpenRTMSkel.h>

#include <coil/Time.h>
#include <rtm/CorbaConsumer.h>
#include <rtm/CorbaNaming.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  // Comes before the argument count is checked: ORB_init takes the -ORB options it knows out of
  // argv, so the positions below count only what is left.
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  if (argc < 2) {
    std::cerr << "usage: TickTrigger HOST:PORT [NAME [TICKS]]" << std::endl;
    return 2;
  }
  const std::string name = argc > 2 ? argv[2] : "TickCounter0.rtc";
  // atol gives 0 for text that is not a number; the loop then ticks nothing and the status stays
  // 0.
  const long ticks = argc > 3 ? std::atol(argv[3]) : 5;
  int status = 0;
  try {
    RTC::CorbaNaming naming(orb, argv[1]);
    RTC::CorbaConsumer<RTC::RTObject> component;
    component.setObject(naming.resolve(name.c_str()));
    RTC::ExecutionContextList_var contexts = component->get_owned_contexts();
    // _narrow gives nil for a context of another kind, so an empty list and a wrong first context
    // end in the same message below.
    OpenRTM::ExtTrigExecutionContextService_var context =
        contexts->length() > 0 ? OpenRTM::ExtTrigExecutionContextService::_narrow(contexts[0])
                               : OpenRTM::ExtTrigExecutionContextService::_nil();
    if (CORBA::is_nil(context)) {
      std::cerr << name << ": it has no context to trigger" << std::endl;
      status = 1;
    }
    for (long i = 0; status == 0 && i < ticks; ++i) {
      context->tick();
      std::cout << "tick " << i + 1 << std::endl;
      // 0.1 s between ticks, so the default five take about half a second.
      coil::usleep(100000);
    }
  } catch (const CORBA::Exception& e) {
    std::cerr << name << ": " << e._name() << std::endl;
    status = 1;
  }
  orb->destroy();
  return status;
}
