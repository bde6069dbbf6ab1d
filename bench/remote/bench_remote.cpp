// bench_remote: one 11-double TimedDoubleSeq sample between two processes,
// through remote data ports (OutPort::write here, an InPort in the other
// process, connected through their PortService objects) and through a raw
// omniORB two-way call carrying the same octets. In one run:
//  - flush: write() round trip against the raw call, interleaved rounds
//    (median, p90, p99, throughput, ratio);
//  - heap allocations per received sample in the reading process (every
//    operator new and the malloc family, tests/support's counter), port and
//    raw call;
//  - new: the time write() takes, and the delivery latency (one way: from
//    the writer's time stamp to the reading process seeing the sample) of
//    samples 1 ms apart, against the raw call's delivery at the same
//    spacing, polled by the same loop.
// Both sides encode the sample on every call.
//
//   bench_remote [--calls N] [--rounds R]
//   taskset -c 0 bench_remote        both processes on one CPU
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>
#include <rtm/detail/CdrSample.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <RawSink.hh>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "PortReference.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage: bench_remote [--calls N] [--rounds R] [--fanout F]\n"
    "A remote data port (11-double TimedDoubleSeq, two processes) against a raw omniORB\n"
    "call of the same octets, encoded on every call by both: flush write() round trip\n"
    "against the raw two-way call, interleaved rounds of N calls; allocations per\n"
    "received sample in the reader; the new publisher's write() time and its one-way\n"
    "delivery against the raw call's one-way delivery, samples 1 ms apart; one write to\n"
    "a port of F flush connections (default 1000) against one write to each of F ports of\n"
    "one connection (the goal's figure) and against F writes to one port of one,\n"
    "interleaved, and the resident memory each connection takes on either side.\n"
    "  taskset -c 0 bench_remote    both processes on one CPU\n";

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* reader_spec[] = {"implementation_id", "BenchReader", "type_name",
                             "BenchReader",       "category",    "Bench",
                             "version",           "1.0.0",       ""};
// clang-format on
// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* writer_spec[] = {"implementation_id", "BenchWriter", "type_name",
                             "BenchWriter",       "category",    "Bench",
                             "version",           "1.0.0",       ""};
// clang-format on

class BenchReader : public RTC::DataFlowComponentBase {
 public:
  explicit BenchReader(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_value(),
        m_in("in", m_value),
        m_fanValue(),
        m_fanIn("fan", m_fanValue),
        m_singlesValue(),
        m_singlesIn("singles", m_singlesValue) {}
  RTC::ReturnCode_t onInitialize() override {
    addInPort("in", m_in);
    addInPort("fan", m_fanIn);
    addInPort("singles", m_singlesIn);
    return RTC::RTC_OK;
  }
  RTC::InPort<RTC::TimedDoubleSeq>& fanIn() { return m_fanIn; }
  RTC::InPort<RTC::TimedDoubleSeq>& singlesIn() { return m_singlesIn; }
  RTC::InPort<RTC::TimedDoubleSeq>& in() { return m_in; }
  RTC::TimedDoubleSeq& value() { return m_value; }

 private:
  RTC::TimedDoubleSeq m_value;
  RTC::InPort<RTC::TimedDoubleSeq> m_in;
  // The other end of the fan-out's connections.
  RTC::TimedDoubleSeq m_fanValue;
  RTC::InPort<RTC::TimedDoubleSeq> m_fanIn;
  // The other end of the single-connection ports the fan-out is held against.
  RTC::TimedDoubleSeq m_singlesValue;
  RTC::InPort<RTC::TimedDoubleSeq> m_singlesIn;
};

class BenchWriter : public RTC::DataFlowComponentBase {
 public:
  explicit BenchWriter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_value(),
        m_out("out", m_value),
        m_fanValue(),
        m_fan("fan", m_fanValue) {}
  RTC::ReturnCode_t onInitialize() override {
    addOutPort("out", m_out);
    addOutPort("fan", m_fan);
    return RTC::RTC_OK;
  }
  RTC::OutPort<RTC::TimedDoubleSeq>& out() { return m_out; }
  RTC::OutPort<RTC::TimedDoubleSeq>& fan() { return m_fan; }
  // A port of its own, "single<i>", for the i-th single connection.
  RTC::OutPort<RTC::TimedDoubleSeq>& addSingle() {
    m_singleValues.emplace_back(new RTC::TimedDoubleSeq());
    m_singles.emplace_back(new RTC::OutPort<RTC::TimedDoubleSeq>(
        ("single" + std::to_string(m_singles.size())).c_str(), *m_singleValues.back()));
    addOutPort(m_singles.back()->getName(), *m_singles.back());
    return *m_singles.back();
  }

 private:
  RTC::TimedDoubleSeq m_value;
  RTC::OutPort<RTC::TimedDoubleSeq> m_out;
  // One port with many connections.
  RTC::TimedDoubleSeq m_fanValue;
  RTC::OutPort<RTC::TimedDoubleSeq> m_fan;
  std::vector<std::unique_ptr<RTC::TimedDoubleSeq> > m_singleValues;
  std::vector<std::unique_ptr<RTC::OutPort<RTC::TimedDoubleSeq> > > m_singles;
};

// Keeps the last octets, as a port's buffer keeps the last sample, and
// counts the puts, so that the reading process can poll for a new one the
// way it polls the in-port's isNew().
class RawSinkServant : public POA_Bench::RawSink {
 public:
  RawSinkServant() { m_last.reserve(1024); }
  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last.assign(data.get_buffer(), data.get_buffer() + data.length());
    m_puts.fetch_add(1, std::memory_order_release);
    return OpenRTM::PORT_OK;
  }
  unsigned long puts() const { return m_puts.load(std::memory_order_acquire); }
  // The time stamp of the last sample (tm.sec, tm.nsec: the first eight
  // octets, little-endian), in microseconds.
  double lastStampMicros() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint32_t tm[2] = {0, 0};
    if (m_last.size() >= sizeof tm) std::memcpy(tm, m_last.data(), sizeof tm);
    return tm[0] * 1e6 + tm[1] / 1e3;
  }

 private:
  std::mutex m_mutex;
  std::vector<unsigned char> m_last;
  std::atomic<unsigned long> m_puts{0};
};

RTC::Manager* startManager(const char* type, const char** profileArray, RTC::RtcNewFunc create,
                           RTC::RtcDeleteFunc destroy, RTC::RTObject_impl*& comp) {
  char arg0[] = "bench_remote", o1[] = "-o", rate[] = "exec_cxt.periodic.rate:10", o2[] = "-o",
       endpoint[] = "corba.endpoints:127.0.0.1", o3[] = "-o", log[] = "logger.log_level:ERROR";
  char* argv[] = {arg0, o1, rate, o2, endpoint, o3, log, nullptr};
  RTC::Manager* manager = RTC::Manager::init(7, argv);
  coil::Properties profile(profileArray);
  manager->registerFactory(profile, create, destroy);
  comp = manager->createComponent(type);
  return manager;
}

double monotonicMicros() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// This process's resident memory.
long residentKiB() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string readLine(FILE* in) {
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// The reading process: a reader component and the raw servant on the
// manager's ORB; their references go to `out`. Then it answers commands on
// standard input until it closes: "count" (allocations so far), "latency N"
// (reads N samples as they come and reports how long each took to arrive).
int serve(int out) {
  RTC::RTObject_impl* comp = nullptr;
  RTC::Manager* manager = startManager("BenchReader", reader_spec, RTC::Create<BenchReader>,
                                       RTC::Delete<BenchReader>, comp);
  BenchReader* reader = static_cast<BenchReader*>(comp);
  std::string error;
  const std::string port = RTC::portReference(reader->in(), error);
  const std::string fanPort = RTC::portReference(reader->fanIn(), error);
  const std::string singlesPort = RTC::portReference(reader->singlesIn(), error);
  if (port.empty() || fanPort.empty() || singlesPort.empty()) {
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
  dprintf(out, "%s\n%s\n%s\n%s\n", port.c_str(), rawText.in(), fanPort.c_str(),
          singlesPort.c_str());
  FILE* commands = fdopen(STDIN_FILENO, "r");
  for (std::string line; !(line = readLine(commands)).empty();) {
    if (line == "count") {
      dprintf(out, "%llu\n", testsupport::allocationsSoFar());
    } else if (line == "rss") {
      dprintf(out, "%ld\n", residentKiB());
    } else if (line.compare(0, 8, "latency ") == 0 || line.compare(0, 11, "rawlatency ") == 0) {
      // The same polling loop for both: the port's samples reach its
      // buffer, the raw call's the servant; each sample's time stamp is
      // when the writer began to hand it over.
      const bool rawSide = line[0] == 'r';
      const int n = std::atoi(line.c_str() + (rawSide ? 11 : 8));
      std::vector<double> latencies;
      latencies.reserve(n);
      // Polled, not waited for: what is measured is the sample reaching the
      // buffer, not this thread's wake-up.
      const auto give_up = Clock::now() + std::chrono::seconds(10);
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      sched_getaffinity(0, sizeof cpus, &cpus);
      const bool alone = CPU_COUNT(&cpus) == 1;  // then polling must leave the CPU to others
      unsigned long seen = servant->puts();
      while (static_cast<int>(latencies.size()) < n && Clock::now() < give_up) {
        double sent = 0;
        if (rawSide) {
          const unsigned long puts = servant->puts();
          if (puts == seen) {
            if (alone) sched_yield();
            continue;
          }
          seen = puts;
          sent = servant->lastStampMicros();
        } else {
          if (!reader->in().isNew()) {
            if (alone) sched_yield();
            continue;
          }
          reader->in().read();
          const RTC::Time& tm = reader->value().tm;
          sent = tm.sec * 1e6 + tm.nsec / 1e3;
        }
        latencies.push_back(monotonicMicros() - sent);
      }
      dprintf(out, "%f %f %f %zu\n", percentile(latencies, 0.5), percentile(latencies, 0.9),
              percentile(latencies, 0.99), latencies.size());
    }
  }
  raw = CORBA::Object::_nil();
  poa = PortableServer::POA::_nil();
  object = CORBA::Object::_nil();
  orb = CORBA::ORB::_nil();  // the manager destroys it
  manager->shutdown();
  return 0;
}

struct Figures {
  std::vector<double> latencies;  // microseconds, one per call
  std::vector<double> rates;      // calls per second, one per round
};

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

void appendString(SDOPackage::NVList& list, const char* name, const char* value) {
  const CORBA::ULong i = list.length();
  list.length(i + 1);
  list[i].name = name;
  list[i].value <<= value;
}

// Connects the two ports through the writer's PortService, as a tool would.
std::string connect(CORBA::ORB_ptr orb, const std::string& writer, const std::string& reader,
                    const std::vector<std::pair<const char*, const char*> >& properties) {
  CORBA::Object_var w = orb->string_to_object(writer.c_str());
  CORBA::Object_var r = orb->string_to_object(reader.c_str());
  RTC::PortService_var out = RTC::PortService::_narrow(w);
  RTC::ConnectorProfile profile;
  profile.name = "bench";
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(out);
  profile.ports[1] = RTC::PortService::_narrow(r);
  appendString(profile.properties, "dataport.dataflow_type", "push");
  appendString(profile.properties, "dataport.interface_type", "corba_cdr");
  appendString(profile.properties, "dataport.data_type", "IDL:RTC/TimedDoubleSeq:1.0");
  for (const auto& p : properties) appendString(profile.properties, p.first, p.second);
  if (out->connect(profile) != RTC::RTC_OK) return "";
  return profile.connector_id.in();
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000, rounds = 10, fanout = 1000;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--calls") == 0 && hasValue) {
      calls = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--rounds") == 0 && hasValue) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--fanout") == 0 && hasValue) {
      fanout = std::max(1, std::atoi(argv[++i]));
    } else {
      const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
      std::fprintf(help ? stdout : stderr, "%s", kUsage);
      return help ? 0 : 2;
    }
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
  FILE* toReader = fdopen(toChild[1], "w");
  const std::string readerRef = readLine(fromReader);
  const std::string rawRef = readLine(fromReader);
  const std::string fanReaderRef = readLine(fromReader);
  const std::string singlesReaderRef = readLine(fromReader);
  if (singlesReaderRef.empty()) {
    std::fprintf(stderr, "bench_remote: the reading process did not start\n");
    return 1;
  }
  auto ask = [&](const std::string& command) {
    std::fprintf(toReader, "%s\n", command.c_str());
    std::fflush(toReader);
    return readLine(fromReader);
  };

  RTC::RTObject_impl* comp = nullptr;
  RTC::Manager* manager = startManager("BenchWriter", writer_spec, RTC::Create<BenchWriter>,
                                       RTC::Delete<BenchWriter>, comp);
  RTC::OutPort<RTC::TimedDoubleSeq>& out = static_cast<BenchWriter*>(comp)->out();
  std::string error;
  const std::string writerRef = RTC::portReference(out, error);
  int orbArgc = 1;
  char arg0[] = "bench_remote";
  char* orbArgv[] = {arg0, nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv);
  const std::string flushId =
      connect(orb, writerRef, readerRef, {{"dataport.subscription_type", "flush"}});
  if (writerRef.empty() || flushId.empty()) {
    std::fprintf(stderr, "bench_remote: cannot connect the ports %s\n", error.c_str());
    return 1;
  }
  CORBA::Object_var object = orb->string_to_object(rawRef.c_str());
  Bench::RawSink_var raw = Bench::RawSink::_narrow(object);
  omniORB::setClientCallTimeout(raw, 100);  // what the port's connection has by default

  RTC::TimedDoubleSeq sample;
  sample.data.length(11);
  for (CORBA::ULong i = 0; i < 11; ++i) sample.data[i] = 0.1 * i;
  // The raw call carries the octets the port puts, and encodes them on
  // every call as the port does: into a reused, cleared stream, put from
  // its buffer without a copy.
  cdrMemoryStream stream(256, true);  // cleared: omniORB leaves padding as it finds it
  RTC::encodeCdr(sample, true, stream);
  const std::size_t encodedSize = stream.bufSize();
  bool allWritten = true;
  auto rawCall = [&] {
    RTC::encodeCdr(sample, true, stream);
    const OpenRTM::CdrData octets(static_cast<CORBA::ULong>(stream.bufSize()),
                                  static_cast<CORBA::ULong>(stream.bufSize()),
                                  static_cast<CORBA::Octet*>(stream.bufPtr()), false);
    raw->put(octets);
  };
  auto portCall = [&] { allWritten = out.write(sample) && allWritten; };

  // --- flush: round trips ---------------------------------------------------------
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

  // --- allocations in the reading process per sample -----------------------------
  auto allocationsPer = [&](auto&& call) {
    const long before = std::atol(ask("count").c_str());
    for (int i = 0; i < calls; ++i) call();
    const long after = std::atol(ask("count").c_str());
    return static_cast<double>(after - before) / calls;
  };
  const double portAllocations = allocationsPer(portCall);
  const double rawAllocations = allocationsPer(rawCall);

  // --- fan-out: one write to F flush connections against F single writes --------
  RTC::OutPort<RTC::TimedDoubleSeq>& fan = static_cast<BenchWriter*>(comp)->fan();
  const std::string fanRef = RTC::portReference(fan, error);
  const long writerBefore = residentKiB();
  const long readerBefore = std::atol(ask("rss").c_str());
  int fanConnected = 0;
  while (fanConnected < fanout &&
         !connect(orb, fanRef, fanReaderRef, {{"dataport.subscription_type", "flush"}}).empty())
    ++fanConnected;
  const long writerAfter = residentKiB();
  const long readerAfter = std::atol(ask("rss").c_str());
  // The same number of connections again, each a port of its own, so that
  // both sides touch as many publishers, references and buffers.
  BenchWriter* writer = static_cast<BenchWriter*>(comp);
  std::vector<RTC::OutPort<RTC::TimedDoubleSeq>*> singles;
  for (int i = 0; i < fanConnected; ++i) {
    RTC::OutPort<RTC::TimedDoubleSeq>& single = writer->addSingle();
    const std::string singleRef = RTC::portReference(single, error);
    if (connect(orb, singleRef, singlesReaderRef, {{"dataport.subscription_type", "flush"}})
            .empty())
      break;
    singles.push_back(&single);
  }
  std::vector<double> fanRatios, hotRatios, fanTimes, singleTimes, hotTimes;
  bool fanWritten = fanConnected == fanout && singles.size() == std::size_t(fanConnected);
  auto fanCall = [&] { fanWritten = fan.write(sample) && fanWritten; };
  auto singlesCall = [&] {
    for (RTC::OutPort<RTC::TimedDoubleSeq>* single : singles)
      fanWritten = single->write(sample) && fanWritten;
  };
  auto hotCall = [&] {
    for (int i = 0; i < fanConnected; ++i) portCall();
  };
  auto timed = [](auto&& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  for (int i = 0; i < 3; ++i) {  // warm-up
    fanCall();
    singlesCall();
  }
  const int fanRounds = std::max(rounds, 10);
  for (int round = 0; round < fanRounds && !singles.empty(); ++round) {
    // Alternate which goes first, so neither always follows the other.
    double f, one, hot;
    if (round % 2 == 0) {
      f = timed(fanCall);
      one = timed(singlesCall);
    } else {
      one = timed(singlesCall);
      f = timed(fanCall);
    }
    hot = timed(hotCall);
    fanTimes.push_back(f);
    singleTimes.push_back(one);
    hotTimes.push_back(hot);
    fanRatios.push_back(f / one);
    hotRatios.push_back(f / hot);
  }

  // --- new: write() time and delivery latency, 1 ms apart -------------------------
  RTC::PortService_var writerPort;
  {
    CORBA::Object_var w = orb->string_to_object(writerRef.c_str());
    writerPort = RTC::PortService::_narrow(w);
    writerPort->disconnect(flushId.c_str());
  }
  const std::string newId =
      connect(orb, writerRef, readerRef,
              {{"dataport.subscription_type", "new"}, {"dataport.buffer.length", "64"}});
  const int spaced = std::min(calls, 2000);
  auto stamp = [&] {
    const double now = monotonicMicros();
    sample.tm.sec = static_cast<CORBA::ULong>(now / 1e6);
    sample.tm.nsec = static_cast<CORBA::ULong>((now - sample.tm.sec * 1e6) * 1e3);
  };
  // Samples 1 ms apart through `send`, while the reading process measures
  // how long each took to arrive (one way, write start to arrival).
  struct Delivery {
    double median = 0, p90 = 0, p99 = 0;
    std::size_t delivered = 0;
  };
  auto spacedRun = [&](const char* command, auto&& send, std::vector<double>& times) {
    std::fprintf(toReader, "%s %d\n", command, spaced);
    std::fflush(toReader);
    auto next = Clock::now();
    for (int i = 0; i < spaced; ++i) {
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      stamp();
      const auto start = Clock::now();
      send();
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    Delivery d;
    std::sscanf(readLine(fromReader).c_str(), "%lf %lf %lf %zu", &d.median, &d.p90, &d.p99,
                &d.delivered);
    return d;
  };
  std::vector<double> writeTimes, rawSpaced;
  const Delivery portDelivery = spacedRun(
      "latency", [&] { out.write(sample); }, writeTimes);
  const Delivery rawDelivery = spacedRun("rawlatency", rawCall, rawSpaced);
  writerPort->disconnect(newId.c_str());

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf(
      "bench_remote: 11-double TimedDoubleSeq (%zu octets) between two processes, %d CPU(s) "
      "allowed, %d rounds of %d calls each\n",
      encodedSize, CPU_COUNT(&cpus), rounds, calls);
  std::printf("%-28s %10s %10s %10s %14s\n", "", "median", "p90", "p99", "throughput");
  auto row = [](const char* name, const Figures& f) {
    std::printf("%-28s %7.1f us %7.1f us %7.1f us %10.0f /s\n", name, percentile(f.latencies, 0.5),
                percentile(f.latencies, 0.9), percentile(f.latencies, 0.99),
                percentile(f.rates, 0.5));
  };
  row("raw omniORB call", rawFigures);
  row("flush: port write()", portFigures);
  std::printf("flush / raw: latency %.2f (goal <= 1.1), throughput %.2f\n",
              percentile(portFigures.latencies, 0.5) / percentile(rawFigures.latencies, 0.5),
              percentile(portFigures.rates, 0.5) / percentile(rawFigures.rates, 0.5));
  std::printf("allocations per received sample in the reader's process: port %.2f, raw %.2f\n",
              portAllocations, rawAllocations);
  std::printf("%-28s %7.2f us %7.2f us %7.2f us\n", "new: write()", percentile(writeTimes, 0.5),
              percentile(writeTimes, 0.9), percentile(writeTimes, 0.99));
  // With the default push policy (new) a sample still unsent when the next
  // one comes is replaced by it: "of" counts what arrived.
  std::printf("%-28s %7.1f us %7.1f us %7.1f us  (%zu of %d arrived)\n",
              "new: delivery, 1 ms apart", portDelivery.median, portDelivery.p90, portDelivery.p99,
              portDelivery.delivered, spaced);
  std::printf("%-28s %7.1f us %7.1f us %7.1f us  (%zu of %d arrived)\n", "raw call: delivery, 1 ms",
              rawDelivery.median, rawDelivery.p90, rawDelivery.p99, rawDelivery.delivered, spaced);
  std::printf("%-28s %7.1f us %7.1f us %7.1f us\n", "raw call: round trip, 1 ms",
              percentile(rawSpaced, 0.5), percentile(rawSpaced, 0.9), percentile(rawSpaced, 0.99));
  // One way against one way: both delivery times run from the writer's
  // time stamp to the reading process's poll that saw the sample.
  std::printf(
      "new: write() median %.2f us (goal <= 2), delivery / raw delivery %.2f (goal <= 1.5)\n",
      percentile(writeTimes, 0.5),
      rawDelivery.median > 0 ? portDelivery.median / rawDelivery.median : 0.0);
  std::printf(
      "fan-out: %d flush connections on one port (%d asked); one write %.0f us; one write "
      "to each of %zu ports of one connection %.0f us; %d writes to one port of one %.0f us "
      "(medians)\n",
      fanConnected, fanout, percentile(fanTimes, 0.5), singles.size(), percentile(singleTimes, 0.5),
      fanConnected, percentile(hotTimes, 0.5));
  std::printf(
      "fan-out: one write to %d / the sum of %zu single ones: %.3f [%.3f, %.3f] "
      "(goal <= 1.1)\n",
      fanConnected, singles.size(), percentile(fanRatios, 0.5), percentile(fanRatios, 0),
      percentile(fanRatios, 1));
  std::printf(
      "fan-out: one write to %d / %d writes through one connection (the same objects each "
      "time): %.3f [%.3f, %.3f]\n",
      fanConnected, fanConnected, percentile(hotRatios, 0.5), percentile(hotRatios, 0),
      percentile(hotRatios, 1));
  std::printf("memory per connection (resident): writer %.1f KiB, reader %.1f KiB\n",
              fanConnected > 0 ? double(writerAfter - writerBefore) / fanConnected : 0.0,
              fanConnected > 0 ? double(readerAfter - readerBefore) / fanConnected : 0.0);
  if (!fanWritten) std::printf("warning: some fan-out writes failed or connections were refused\n");
  if (!allWritten) std::printf("warning: some port writes failed\n");

  writerPort = RTC::PortService::_nil();
  raw = Bench::RawSink::_nil();
  object = CORBA::Object::_nil();
  orb = CORBA::ORB::_nil();  // the manager destroys it
  manager->shutdown();
  std::fclose(toReader);
  int status = 0;
  waitpid(child, &status, 0);
  return allWritten ? 0 : 1;
}
