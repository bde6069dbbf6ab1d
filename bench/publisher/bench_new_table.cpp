// bench_new_table: a writer against a slow reader in another process, for
// each push policy of the new subscription (and flush), printed as a
// markdown table: how many write() calls returned true, the status of the
// false ones, how many samples the reader got, and what the writer's
// connector listeners heard.
//
// Set-up: the writer writes at 20 Hz for 60 periods (a write that blocks
// past its period skips the periods it missed, as a periodic context
// does); the reader drains its buffer (isNew/read until empty) at 2 Hz;
// dataport.buffer.length=2, read by both sides. Reader buffers: ow
// (default overwrite), dn (do_nothing), bl (block, write timeout 0.3 s).
//
// write() returns a bool; the status of a false one is told by what the
// listeners heard on the writing thread during that call:
// ON_BUFFER_WRITE_TIMEOUT: BUFFER_TIMEOUT (the publisher's queue was full);
// new without ON_BUFFER_WRITE: BUFFER_FULL (the reader refused the last
// put); ON_RECEIVER_FULL / _TIMEOUT / _ERROR: SEND_FULL / SEND_TIMEOUT /
// SEND_ERROR (flush).
//
//   bench_new_table [--runs N] [--inport-keys] [--show-samples] [--set KEY=VALUE]...
//   --inport-keys   the reader's policy as dataport.inport.buffer.* keys
//   --set           one more connection property on every row
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/ConnectorListener.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "TwoProcess.h"

namespace {

using namespace publisherbench;
using Clock = std::chrono::steady_clock;

const char* kType = "IDL:RTC/TimedLong:1.0";
constexpr int kWrites = 60;
constexpr double kWriterHz = 20, kReaderHz = 2;

// clang-format off
const char* reader_spec[] = {"implementation_id", "TableReader", "type_name",
                             "TableReader",       "category",    "Bench",
                             "version",           "1.0.0",       ""};
const char* writer_spec[] = {"implementation_id", "TableWriter", "type_name",
                             "TableWriter",       "category",    "Bench",
                             "version",           "1.0.0",       ""};
// clang-format on

// One in-port a row: a put still blocked in the reader when a row ends
// lands in that row's port, not in the next row's.
constexpr int kReaderPorts = 14;

class Reader : public RTC::DataFlowComponentBase {
 public:
  explicit Reader(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  RTC::ReturnCode_t onInitialize() override {
    for (int i = 0; i < kReaderPorts; ++i) {
      const std::string name = "in" + std::to_string(i);
      m_values.emplace_back(new RTC::TimedLong);
      m_ports.emplace_back(new RTC::InPort<RTC::TimedLong>(name.c_str(), *m_values.back()));
      addInPort(name.c_str(), *m_ports.back());
    }
    return RTC::RTC_OK;
  }
  RTC::InPort<RTC::TimedLong>& in(int i) { return *m_ports[i]; }
  RTC::TimedLong& value(int i) { return *m_values[i]; }

 private:
  std::vector<std::unique_ptr<RTC::TimedLong> > m_values;
  std::vector<std::unique_ptr<RTC::InPort<RTC::TimedLong> > > m_ports;
};

class Writer : public RTC::DataFlowComponentBase {
 public:
  explicit Writer(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_value(), m_out("out", m_value) {}
  RTC::ReturnCode_t onInitialize() override {
    addOutPort("out", m_out);
    return RTC::RTC_OK;
  }
  RTC::OutPort<RTC::TimedLong>& out() { return m_out; }

 private:
  RTC::TimedLong m_value;
  RTC::OutPort<RTC::TimedLong> m_out;
};

// The reading process: its in-ports' references, one a line, then
// commands: "reset I" (forget what port I read), "count I" (how many
// samples port I read, and their values).
int serve(int out) {
  RTC::RTObject_impl* comp = nullptr;
  RTC::Manager* manager =
      startManager("TableReader", reader_spec, RTC::Create<Reader>, RTC::Delete<Reader>, comp);
  Reader* reader = static_cast<Reader*>(comp);
  std::string refs;
  for (int i = 0; i < kReaderPorts; ++i) {
    std::string error;
    const std::string ref = RTC::portReference(reader->in(i), error);
    if (ref.empty()) {
      std::fprintf(stderr, "bench_new_table: %s\n", error.c_str());
      return 1;
    }
    refs += ref + "\n";
  }
  std::mutex mutex;
  std::vector<std::vector<long> > got(kReaderPorts);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kReaderHz));
    auto next = Clock::now();
    while (!stop) {
      next += period;
      std::this_thread::sleep_until(next);
      std::lock_guard<std::mutex> lock(mutex);
      for (int i = 0; i < kReaderPorts; ++i)
        while (reader->in(i).isNew())
          if (reader->in(i).read()) got[i].push_back(reader->value(i).data);
    }
  });
  dprintf(out, "%s", refs.c_str());
  for (std::string line; !(line = readLine(stdin)).empty();) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t space = line.find(' ');
    const int port = space == std::string::npos ? -1 : std::atoi(line.c_str() + space + 1);
    if (port < 0 || port >= kReaderPorts) {
      dprintf(out, "?\n");
    } else if (line.compare(0, space, "reset") == 0) {
      got[port].clear();
      dprintf(out, "ok\n");
    } else {
      std::ostringstream text;
      text << got[port].size();
      for (long v : got[port]) text << ' ' << v;
      dprintf(out, "%s\n", text.str().c_str());
    }
  }
  stop = true;
  drain.join();
  manager->shutdown();
  return 0;
}

// The writer's listeners: totals per event, and per thread, so that a
// write() can tell what happened in its own call.
thread_local std::array<long, RTC::CONNECTOR_DATA_LISTENER_NUM> t_heard{};
std::array<std::atomic<long>, RTC::CONNECTOR_DATA_LISTENER_NUM> g_heard{};

class Counter : public RTC::ConnectorDataListener {
 public:
  explicit Counter(RTC::ConnectorDataListenerType type) : m_type(type) {}
  void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override {
    ++t_heard[m_type];
    ++g_heard[m_type];
  }

 private:
  RTC::ConnectorDataListenerType m_type;
};

struct Row {
  std::string policy, readerBuffer;
  Properties properties;
  bool flush = false;
};

struct Outcome {
  long writes = 0, trues = 0, got = 0;
  std::map<std::string, long> falses;
  std::array<long, RTC::CONNECTOR_DATA_LISTENER_NUM> heard{};
  std::vector<long> values;  // the samples the reader got
};

std::string falseStatus(const std::array<long, RTC::CONNECTOR_DATA_LISTENER_NUM>& during,
                        bool flush) {
  if (during[RTC::ON_BUFFER_WRITE_TIMEOUT]) return "BUFFER_TIMEOUT";
  if (during[RTC::ON_RECEIVER_FULL]) return "SEND_FULL";
  if (during[RTC::ON_RECEIVER_TIMEOUT]) return "SEND_TIMEOUT";
  if (during[RTC::ON_RECEIVER_ERROR]) return "SEND_ERROR";
  if (!flush && !during[RTC::ON_BUFFER_WRITE]) return "BUFFER_FULL";
  return "other";
}

Outcome runRow(CORBA::ORB_ptr orb, Writer& writer, const std::string& writerRef,
               const std::string& readerRef, int readerPort, Child& reader, const Row& row) {
  Outcome o;
  const std::string port = " " + std::to_string(readerPort);
  reader.ask("reset" + port);
  const std::string id = connect(orb, writerRef, readerRef, kType, row.properties);
  if (id.empty()) {
    std::fprintf(stderr, "bench_new_table: %s/%s: the connection was refused\n", row.policy.c_str(),
                 row.readerBuffer.c_str());
    std::exit(1);
  }
  for (auto& n : g_heard) n = 0;
  RTC::TimedLong sample;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kWriterHz));
  const auto start = Clock::now();
  for (long k = 0; k < kWrites;) {
    std::this_thread::sleep_until(start + k * period);
    sample.data = k;
    const auto before = t_heard;
    const bool ok = writer.out().write(sample);
    ++o.writes;
    if (ok) {
      ++o.trues;
    } else {
      std::array<long, RTC::CONNECTOR_DATA_LISTENER_NUM> during;
      for (std::size_t i = 0; i < during.size(); ++i) during[i] = t_heard[i] - before[i];
      ++o.falses[falseStatus(during, row.flush)];
    }
    // The next period not yet begun: a write that blocked skips the rest.
    const long elapsed = static_cast<long>((Clock::now() - start) / period);
    k = std::max(k + 1, elapsed + 1);
  }
  // The publisher sends what is queued and the reader drains it: until
  // three of the reader's periods bring nothing more (puts that timed out
  // in the writer may still be waiting in the reader), at most 20 s.
  std::string last;
  int still = 0;
  for (int i = 0; i < 40 && still < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::duration<double>(1 / kReaderHz));
    const std::string now = reader.ask("count" + port);
    still = now == last ? still + 1 : 0;
    last = now;
  }
  std::istringstream count(last);
  count >> o.got;
  for (long v; count >> v;) o.values.push_back(v);
  disconnect(orb, writerRef, id);
  for (std::size_t i = 0; i < o.heard.size(); ++i) o.heard[i] = g_heard[i];
  return o;
}

// "12.5 [12-14]", or "12" when every run gave the same.
std::string summary(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  std::ostringstream text;
  text << median;
  if (values.front() != values.back())
    text << " [" << values.front() << "-" << values.back() << "]";
  return text.str();
}

const char* eventName(int type) {
  static const char* names[] = {
      "BUFFER_WRITE", "BUFFER_FULL", "BUFFER_WRITE_TIMEOUT", "BUFFER_OVERWRITE", "BUFFER_READ",
      "SEND",         "RECEIVED",    "RECEIVER_FULL",        "RECEIVER_TIMEOUT", "RECEIVER_ERROR"};
  return names[type];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 4;
  bool inportKeys = false, showSamples = false;
  Properties extra;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--inport-keys") == 0) {
      inportKeys = true;
    } else if (std::strcmp(argv[i], "--show-samples") == 0) {
      showSamples = true;
    } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
      const std::string kv = argv[++i];
      const std::size_t eq = kv.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "bench_new_table: --set KEY=VALUE, not '%s'\n", kv.c_str());
        return 2;
      }
      extra.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else {
      const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
      std::fprintf(help ? stdout : stderr,
                   "usage: bench_new_table [--runs N] [--inport-keys] [--show-samples] "
                   "[--set KEY=VALUE]...\n");
      if (help)
        std::printf(
            "The new subscription against a slow reader, as a markdown table: push policies "
            "against reader\nbuffer policies; write() results, samples delivered, listener "
            "counts (medians of N runs).\n");
      return help ? 0 : 2;
    }
  }

  Child reader;
  if (!reader.start(serve)) return 1;
  std::vector<std::string> readerRefs;
  readerRefs.reserve(kReaderPorts);
  for (int i = 0; i < kReaderPorts; ++i) readerRefs.push_back(readLine(reader.from));
  if (readerRefs.back().empty()) {
    std::fprintf(stderr, "bench_new_table: the reading process did not start\n");
    return 1;
  }
  RTC::RTObject_impl* comp = nullptr;
  RTC::Manager* manager =
      startManager("TableWriter", writer_spec, RTC::Create<Writer>, RTC::Delete<Writer>, comp);
  Writer& writer = *static_cast<Writer*>(comp);
  std::string error;
  const std::string writerRef = RTC::portReference(writer.out(), error);
  if (writerRef.empty()) {
    std::fprintf(stderr, "bench_new_table: %s\n", error.c_str());
    return 1;
  }
  for (int type = 0; type < RTC::CONNECTOR_DATA_LISTENER_NUM; ++type)
    writer.out().addConnectorDataListener(
        static_cast<RTC::ConnectorDataListenerType>(type),
        new Counter(static_cast<RTC::ConnectorDataListenerType>(type)));
  CORBA::ORB_var orb = managerOrb();

  const std::string prefix = inportKeys ? "dataport.inport.buffer." : "dataport.buffer.";
  auto readerProps = [&](const std::string& buffer) {
    Properties p;
    if (buffer == "dn") p.emplace_back(prefix + "write.full_policy", "do_nothing");
    if (buffer == "bl") {
      p.emplace_back(prefix + "write.full_policy", "block");
      p.emplace_back(prefix + "write.timeout", "0.3");
    }
    return p;
  };
  std::vector<Row> rows;
  for (const char* policy : {"new", "fifo", "all", "skip"}) {
    for (const char* buffer : {"ow", "dn", "bl"}) {
      Row row;
      row.policy = std::strcmp(policy, "skip") == 0 ? "skip(1)" : policy;
      row.readerBuffer = buffer;
      row.properties = {{"dataport.subscription_type", "new"},
                        {"dataport.publisher.push_policy", policy},
                        {"dataport.buffer.length", "2"}};
      if (std::strcmp(policy, "skip") == 0)
        row.properties.emplace_back("dataport.publisher.skip_count", "1");
      rows.push_back(row);
    }
  }
  for (const char* buffer : {"dn", "bl"}) {
    Row row;
    row.policy = "flush";
    row.readerBuffer = buffer;
    row.flush = true;
    row.properties = {{"dataport.subscription_type", "flush"}, {"dataport.buffer.length", "2"}};
    rows.push_back(row);
  }
  for (Row& row : rows) {
    const Properties p = readerProps(row.readerBuffer);
    row.properties.insert(row.properties.end(), p.begin(), p.end());
    row.properties.insert(row.properties.end(), extra.begin(), extra.end());
  }

  // Runs take turns row by row, so that a busy spell of the machine falls
  // on one run of many rows, not on all runs of one.
  if (rows.size() > static_cast<std::size_t>(kReaderPorts)) return 1;  // one port a row
  std::vector<std::vector<Outcome> > outcomes(rows.size());
  for (int run = 0; run < runs; ++run)
    for (std::size_t r = 0; r < rows.size(); ++r)
      outcomes[r].push_back(
          runRow(orb, writer, writerRef, readerRefs[r], static_cast<int>(r), reader, rows[r]));

  std::printf(
      "writer %.0f Hz, %d periods; reader %.0f Hz draining; buffer.length=2 on both sides; "
      "reader policy as %s*; medians [min-max] of %d runs\n\n",
      kWriterHz, kWrites, kReaderHz, prefix.c_str(), runs);
  std::printf(
      "| push_policy | reader | `write()` true | false, status | samples the reader got | "
      "writer listeners |\n|---|---|---|---|---|---|\n");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<Outcome>& os = outcomes[r];
    auto over = [&](auto&& get) {
      std::vector<double> v;
      v.reserve(os.size());
      for (const Outcome& o : os) v.push_back(static_cast<double>(get(o)));
      return v;
    };
    std::string trues = summary(over([](const Outcome& o) { return o.trues; }));
    const std::vector<double> writes = over([](const Outcome& o) { return o.writes; });
    if (*std::min_element(writes.begin(), writes.end()) < kWrites)
      trues += " of " + summary(writes);
    std::set<std::string> statuses;
    for (const Outcome& o : os)
      for (const auto& f : o.falses) statuses.insert(f.first);
    std::string falses;
    for (const std::string& s : statuses) {
      if (!falses.empty()) falses += ", ";
      falses += summary(over([&](const Outcome& o) {
                  auto it = o.falses.find(s);
                  return it == o.falses.end() ? 0L : it->second;
                })) +
                " " + s;
    }
    if (falses.empty()) falses = "none";
    std::string heard;
    for (int type = 0; type < RTC::CONNECTOR_DATA_LISTENER_NUM; ++type) {
      const std::vector<double> v = over([&](const Outcome& o) { return o.heard[type]; });
      if (*std::max_element(v.begin(), v.end()) == 0) continue;
      if (!heard.empty()) heard += ", ";
      heard += std::string(eventName(type)) + " " + summary(v);
    }
    std::printf("| %s | %s | %s | %s | %s | %s |\n", rows[r].policy.c_str(),
                rows[r].readerBuffer.c_str(), trues.c_str(), falses.c_str(),
                summary(over([](const Outcome& o) { return o.got; })).c_str(), heard.c_str());
  }
  if (showSamples) {
    std::printf("\nsamples the reader got (first run):\n");
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::printf("%s %s:", rows[r].policy.c_str(), rows[r].readerBuffer.c_str());
      for (long v : outcomes[r].front().values) std::printf(" %ld", v);
      std::printf("\n");
    }
  }

  orb = CORBA::ORB::_nil();  // the manager destroys it
  manager->shutdown();
  reader.finish();
  return 0;
}
