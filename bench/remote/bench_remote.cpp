// bench_remote: one 11-double TimedDoubleSeq sample between two processes,
// through a remote data port (OutPort::write here, an InPort in the other
// process) and through a raw omniORB two-way call of the same typed payload.
// The two are interleaved in one run, so both see the same machine. Prints
// the latency of single calls (median, p90, p99), the throughput of
// back-to-back calls, and the port's ratio to the raw call.
//
//   bench_remote [--calls N] [--rounds R]
//   taskset -c 0 bench_remote        both processes on one CPU
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>
#include <rtm/RemoteConnection.h>
#include <rtm/idl/BasicDataTypeSkel.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <RawSink.hh>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* reader_spec[] = {"implementation_id", "BenchReader", "type_name",
                             "BenchReader",       "category",    "Bench",
                             "version",           "1.0.0",       ""};
const char* writer_spec[] = {"implementation_id", "BenchWriter", "type_name",
                             "BenchWriter",       "category",    "Bench",
                             "version",           "1.0.0",       ""};

class BenchReader : public RTC::DataFlowComponentBase {
 public:
  explicit BenchReader(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_value(), m_in("in", m_value) {}
  RTC::ReturnCode_t onInitialize() override {
    addInPort("in", m_in);
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedDoubleSeq m_value;
  RTC::InPort<RTC::TimedDoubleSeq> m_in;
};

class BenchWriter : public RTC::DataFlowComponentBase {
 public:
  explicit BenchWriter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_value(), m_out("out", m_value) {}
  RTC::ReturnCode_t onInitialize() override {
    addOutPort("out", m_out);
    return RTC::RTC_OK;
  }
  RTC::OutPort<RTC::TimedDoubleSeq>& out() { return m_out; }

 private:
  RTC::TimedDoubleSeq m_value;
  RTC::OutPort<RTC::TimedDoubleSeq> m_out;
};

// Keeps the last sample, as a port's buffer would.
class RawSinkServant : public POA_Bench::RawSink {
 public:
  void put(const RTC::TimedDoubleSeq& sample) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last = sample;
  }

 private:
  std::mutex m_mutex;
  RTC::TimedDoubleSeq m_last;
};

RTC::Manager* startManager(const char* type, const char** profileArray, RTC::RtcNewFunc create,
                           RTC::RtcDeleteFunc destroy, RTC::RTObject_impl*& comp) {
  char arg0[] = "bench_remote", o1[] = "-o", rate[] = "exec_cxt.periodic.rate:10";
  char* argv[] = {arg0, o1, rate, nullptr};
  RTC::Manager* manager = RTC::Manager::init(3, argv);
  coil::Properties profile(profileArray);
  manager->registerFactory(profile, create, destroy);
  comp = manager->createComponent(type);
  return manager;
}

// The reading process: a reader component and the raw servant, on the
// manager's ORB; their references go to `out`; runs until stdin closes.
int serve(int out) {
  RTC::RTObject_impl* comp = nullptr;
  RTC::Manager* manager = startManager("BenchReader", reader_spec, RTC::Create<BenchReader>,
                                       RTC::Delete<BenchReader>, comp);
  std::string error;
  const std::string reader = RTC::componentReference(*comp, &error);
  if (reader.empty()) {
    std::fprintf(stderr, "bench_remote: %s\n", error.c_str());
    return 1;
  }
  int argc = 1;
  char arg0[] = "bench_remote";
  char* argv[] = {arg0, nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);  // the manager's, already running
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
  RawSinkServant* servant = new RawSinkServant;
  PortableServer::ObjectId_var id = poa->activate_object(servant);
  servant->_remove_ref();
  CORBA::Object_var raw = poa->id_to_reference(id);
  CORBA::String_var rawText = orb->object_to_string(raw);
  dprintf(out, "%s\n%s\n", reader.c_str(), rawText.in());
  close(out);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  raw = CORBA::Object::_nil();
  poa = PortableServer::POA::_nil();
  object = CORBA::Object::_nil();
  orb = CORBA::ORB::_nil();  // the manager destroys it
  manager->shutdown();
  return 0;
}

std::string readLine(FILE* in) {
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

struct Figures {
  std::vector<double> latencies;  // microseconds, one per call
  std::vector<double> rates;      // calls per second, one per round
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

template <class Call>
void measure(Figures& figures, int calls, Call&& call) {
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    call();
    figures.latencies.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  figures.rates.push_back(calls / std::chrono::duration<double>(Clock::now() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000, rounds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }

  // The reader's process first, while this one has no threads yet.
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(toChild[0], STDIN_FILENO);
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    _exit(serve(fromChild[1]));
  }
  close(toChild[0]);
  close(fromChild[1]);
  FILE* fromReader = fdopen(fromChild[0], "r");
  const std::string readerRef = readLine(fromReader);
  const std::string rawRef = readLine(fromReader);
  if (rawRef.empty()) {
    std::fprintf(stderr, "bench_remote: the reading process did not start\n");
    return 1;
  }

  RTC::RTObject_impl* comp = nullptr;
  RTC::Manager* manager = startManager("BenchWriter", writer_spec, RTC::Create<BenchWriter>,
                                       RTC::Delete<BenchWriter>, comp);
  RTC::OutPort<RTC::TimedDoubleSeq>& out = static_cast<BenchWriter*>(comp)->out();
  std::string error;
  if (!RTC::connectRemote(out, readerRef, "in", coil::Properties(), error)) {
    std::fprintf(stderr, "bench_remote: %s\n", error.c_str());
    return 1;
  }
  int orbArgc = 1;
  char arg0[] = "bench_remote";
  char* orbArgv[] = {arg0, nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv);
  CORBA::Object_var object = orb->string_to_object(rawRef.c_str());
  Bench::RawSink_var raw = Bench::RawSink::_narrow(object);
  omniORB::setClientCallTimeout(raw, 100);  // what the port's connection has by default

  RTC::TimedDoubleSeq sample;
  sample.data.length(11);
  for (CORBA::ULong i = 0; i < 11; ++i) sample.data[i] = 0.1 * i;
  bool allWritten = true;
  auto rawCall = [&] { raw->put(sample); };
  auto portCall = [&] { allWritten = out.write(sample) && allWritten; };

  Figures rawFigures, portFigures, warmup;
  measure(warmup, 1000, rawCall);
  measure(warmup, 1000, portCall);
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first, so neither always follows the other.
    if (round % 2 == 0) {
      measure(rawFigures, calls, rawCall);
      measure(portFigures, calls, portCall);
    } else {
      measure(portFigures, calls, portCall);
      measure(rawFigures, calls, rawCall);
    }
  }

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf(
      "bench_remote: 11-double TimedDoubleSeq between two processes, %d CPU(s) allowed, "
      "%d rounds of %d calls each\n",
      CPU_COUNT(&cpus), rounds, calls);
  std::printf("%-22s %10s %10s %10s %14s\n", "", "median", "p90", "p99", "throughput");
  auto row = [](const char* name, const Figures& f) {
    std::printf("%-22s %7.1f us %7.1f us %7.1f us %10.0f /s\n", name, percentile(f.latencies, 0.5),
                percentile(f.latencies, 0.9), percentile(f.latencies, 0.99),
                percentile(f.rates, 0.5));
  };
  row("raw omniORB call", rawFigures);
  row("remote port write()", portFigures);
  std::printf("port / raw: latency %.2f (goal <= 1.2), throughput %.2f (goal >= 0.8)\n",
              percentile(portFigures.latencies, 0.5) / percentile(rawFigures.latencies, 0.5),
              percentile(portFigures.rates, 0.5) / percentile(rawFigures.rates, 0.5));
  if (!allWritten) std::printf("warning: some port writes failed\n");

  raw = Bench::RawSink::_nil();
  object = CORBA::Object::_nil();
  orb = CORBA::ORB::_nil();  // the manager destroys it
  manager->shutdown();
  close(toChild[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return allWritten ? 0 : 1;
}
