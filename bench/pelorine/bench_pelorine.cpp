// One controller cycle as the simulator host runs it: new Analog and Button
// samples written, one tick of the simulation context, the command read
// back. Every allocation in the process (operator new and the malloc
// family) is counted, so the cycle can be shown to allocate nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

#include "AllocationCounter.h"
#include "ManagerArgs.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The controller on the simulation context, its inputs and its output wired
// to ports of the benchmark, activated.
class Rig {
 public:
  bool open(std::string& error) {
    std::vector<std::string> args = {"-f", "/dev/null"};
    for (const std::string& o : testsupport::asOptions(
             {std::string("manager.modules.load_path:") + PELORINE_MODULE_DIR,
              "manager.modules.preload:Pelorine.so", "manager.components.precreate:Pelorine",
              "exec_cxt.periodic.type:SimulationExecutionContext"}))
      args.push_back(o);
    manager = testsupport::initManager("bench_pelorine", args);
    if (manager == nullptr) return fail(RTC::Manager::initError(), error);
    if (!manager->activateManager()) return fail(manager->lastError(), error);
    RTC::RTObject_impl* comp = manager->getComponent("Pelorine0");
    RTC::PortBase* analog = comp->findPort("Analog");
    RTC::PortBase* button = comp->findPort("Button");
    RTC::PortBase* u = comp->findPort("u");
    if (!analog || !button || !u) return fail("Pelorine0 lacks a port", error);
    if (!analogOut.connect(*static_cast<RTC::InPortBase*>(analog), coil::Properties(), error) ||
        !buttonOut.connect(*static_cast<RTC::InPortBase*>(button), coil::Properties(), error) ||
        !static_cast<RTC::OutPortBase*>(u)->connect(uIn, coil::Properties(), error))
      return false;
    if (!manager->activate("Pelorine0")) return fail(manager->lastError(), error);
    const testsupport::AllocationCounter counter;
    manager->simulationContext().tick();  // onActivated sizes the axis buffer
    if (counter.allocations() == 0)
      return fail("the allocation counter does not see the module's allocations", error);
    return true;
  }
  ~Rig() {
    if (manager) manager->shutdown();
  }

  // One cycle: a new stick position and the held button, one tick, the
  // command taken out of the port. Button 8 drives element 0 from axis 1,
  // or from axis 4 on a six-axis joystick.
  void cycle(double stick) {
    for (CORBA::ULong i = 0; i < analogSent.data.length(); ++i) analogSent.data[i] = 0.0;
    analogSent.data[1] = stick;
    if (analogSent.data.length() > 4) analogSent.data[4] = stick;
    analogOut.write();
    buttonSent.data = 8;
    buttonOut.write();
    manager->simulationContext().tick();
    if (uIn.isNew()) uIn.read();
  }

  RTC::TimedDoubleSeq analogSent;
  RTC::TimedULong buttonSent;
  RTC::TimedDoubleSeq uGot;

 private:
  static bool fail(const std::string& message, std::string& error) {
    error = message;
    return false;
  }
  RTC::Manager* manager = nullptr;
  RTC::OutPort<RTC::TimedDoubleSeq> analogOut{"Analog", analogSent};
  RTC::OutPort<RTC::TimedULong> buttonOut{"Button", buttonSent};
  RTC::InPort<RTC::TimedDoubleSeq> uIn{"u", uGot};
};

// The argument is the joystick's axis count: 6 adds the trigger-axis step.
void BM_PelorineCycle(benchmark::State& state) {
  Rig rig;
  std::string error;
  if (!rig.open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  rig.analogSent.data.length(static_cast<CORBA::ULong>(state.range(0)));
  // The buffers of the connections get their storage in the first cycles.
  for (int i = 0; i < 32; ++i) rig.cycle(0.01 * i);

  double stick = 0.1;
  const testsupport::AllocationCounter counter;
  for (auto _ : state) {
    rig.cycle(stick);
    stick = stick > 0.9 ? 0.1 : stick + 0.001;
  }
  const unsigned long long allocations = counter.allocations();
  benchmark::DoNotOptimize(rig.uGot.data[0]);
  if (rig.uGot.data.length() != 11 || rig.uGot.data[0] == 0.0)
    state.SkipWithError("the controller did not drive element 0");
  state.counters["allocations_per_cycle"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PelorineCycle)->Arg(4)->Arg(6);

}  // namespace

// --help says what the program compares, then gives the library's options.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      std::printf(
          "%s\n\n",
          "bench_pelorine: one controller cycle on the simulation context (new Analog and Button "
          "samples, one tick, the command read back), 4 and 6 axes, allocations per cycle.");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
