// Data ports across processes, the control interface and rtm-ctl, with
// real processes: a naming service per test, rtm-host processes holding the
// probe components (ProbeWriter publishes a counter, ProbeReader prints
// what arrives), rtm-ctl to wire them.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <omniORB4/Naming.hh>

#include "PeerPort.h"
#include "RemoteTestSupport.h"

using namespace remotetest;

namespace {

// Instance names are the component's type and a number from 0, so the first ProbeWriter in a
// process is ProbeWriter0 and a second one would be ProbeWriter1. The tests start at most one
// reader per naming path, which is why these two names are enough to address the probes.
const char* const kWriter = "ProbeWriter0";
const char* const kReader = "ProbeReader0";

// "wrote <n> <1|0>" from the writer.
bool parseWrote(const std::string& line, unsigned long& cycle, int& written) {
  // "wrote 12 1" gives cycle 12 and written 1. The outputs mean something only when the result is
  // true, because a line that fails halfway may already have changed them.
  std::istringstream in(line);
  std::string word;
  return (in >> word >> cycle >> written) && word == "wrote";
}

// "<label> <value> <length>" from the reader.
bool parseGot(const std::string& line, const std::string& label, double& value) {
  std::istringstream in(line);
  std::string word;
  unsigned long length = 0;
  // The length must be 11, the number of doubles in a probe sample, so a sample cut short or
  // padded on the way does not count as an arrival. "got 42 11" gives 42; "got 42 10" is refused.
  return (in >> word >> value >> length) && word == label && length == 11;
}

// Waits for the writer to report a write that returned `written`.
long waitForWrite(Process& writer, int written, std::size_t from = 0) {
  // The result is an index into the writer's lines, and the tests take a negative one as "no such
  // line in time". Pass the current number of lines as `from` to look at new output alone; with
  // the default 0 an old line can satisfy the wait at once.
  return writer.waitForLine(
      [&](const std::string& line) {
        unsigned long cycle;
        int result;
        // The short-circuit matters: result is uninitialised until parseWrote has succeeded.
        return parseWrote(line, cycle, result) && result == written;
      },
      from);
}

// Waits for the reader to print a value above `above`; returns its index.
long waitForValue(Process& reader, double above, std::size_t from = 0,
                  const std::string& label = "got") {
  // The comparison is strict, so passing the value of an earlier line asks for a later sample of
  // the rising counter, not for the same one again.
  return reader.waitForLine(
      [&](const std::string& line) {
        double value;
        return parseGot(line, label, value) && value > above;
      },
      from);
}

// Gives -1 for a line that is not a sample. A negative index, as from a wait that failed, becomes
// a huge one in the cast and makes at() throw, so the tests check the index first.
double valueAt(Process& reader, long index, const std::string& label = "got") {
  double value = -1;
  parseGot(reader.lines().at(static_cast<std::size_t>(index)), label, value);
  return value;
}

// Turns a line index from waitForWrite into the cycle number printed there, or 0 if the line is
// not a write report. The same index rule as for valueAt holds.
unsigned long cycleAt(Process& writer, long index) {
  unsigned long cycle = 0;
  int written = 0;
  parseWrote(writer.lines().at(static_cast<std::size_t>(index)), cycle, written);
  return cycle;
}

// The line of `ports` output that describes `port`.
std::string portLine(const CtlResult& ports, const std::string& port) {
  // The match includes the space after the name, so asking for "in" does not find a port called
  // "input". A missing port gives an empty string, in which the callers' search for "connections="
  // then fails.
  std::istringstream in(ports.out);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, port.size() + 1, port + " ") == 0) return squeezed(line);
  return "";
}

// A naming service with one writer and one reader process, both reachable before the test body
// starts. A fatal failure in SetUp makes gtest skip the body, so tests may use both pointers
// without checking them.
struct TwoProbes : ::testing::Test {
  void SetUp() override {
    writer = startProbe(dir, "ProbeWriter", ns);
    reader = startProbe(dir, "ProbeReader", ns);
    ASSERT_TRUE(waitUntilReachable(ns, kWriter)) << writer->errors();
    ASSERT_TRUE(waitUntilReachable(ns, kReader)) << reader->errors();
  }
  CtlResult ctl(const std::vector<std::string>& args) { return rtmCtl(ns.address(), args); }
  // ASSERT_EQ leaves this helper but not the test that called it. A test that goes on after a
  // failed connect stops at its next wait for data.
  void connect(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"connect", "ProbeWriter0.out", "ProbeReader0.in"};
    args.insert(args.end(), options.begin(), options.end());
    const CtlResult r = ctl(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The order of these members matters: they are destroyed from last to first, so both processes
  // go before the directory with their files and the naming service they are bound in.
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> writer, reader;
};

// --- data flow ------------------------------------------------------------------

struct DisconnectCase {
  // The name becomes the last part of the gtest name, which allows letters, digits and
  // underscores. The subscription holds further arguments for the connect command; an empty one
  // leaves the choice to the defaults.
  const char* name;
  bool byId;  // from the writer's side, by id; else from the reader's side, by the ports
  std::vector<std::string> subscription;
};
// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failure
// would show the struct as raw bytes.
void PrintTo(const DisconnectCase& c, std::ostream* os) { *os << c.name; }

// TwoProbes already is a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class DataFlow : public TwoProbes, public ::testing::WithParamInterface<DisconnectCase> {};

// Follows one connection through its life: made, carrying data, shown at both ends, taken down,
// and made again between the same processes. The probes are not restarted in between, so state
// left behind by the first connection would show in the second.
TEST_P(DataFlow, FlowsAcrossProcessesUntilDisconnectedAndAgainAfterReconnecting) {
  // The in-port's side makes this connection (the ports' chain works either way).
  std::vector<std::string> args{"connect", "ProbeReader0.in", "ProbeWriter0.out"};
  args.insert(args.end(), GetParam().subscription.begin(), GetParam().subscription.end());
  CtlResult r = ctl(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The connect command prints the id of the new connection on its first line; the disconnect by
  // id further down needs exactly this text.
  const std::string id = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(id.size(), 36u) << id;  // a UUID
  EXPECT_EQ(std::count(id.begin(), id.end(), '-'), 4) << id;

  // Two values are needed to show a flow: the second must be larger than the first and is looked
  // for from the line after it, so a single sample delivered at connect time would not pass.
  long first = waitForValue(*reader, 0);
  ASSERT_GE(first, 0) << reader->errors();
  ASSERT_GE(waitForValue(*reader, valueAt(*reader, first), first + 1), 0);
  ASSERT_GE(waitForWrite(*writer, 1), 0);

  const CtlResult writerPorts = ctl({"ports", kWriter});
  EXPECT_NE(portLine(writerPorts, "out").find("connections=1"), std::string::npos)
      << writerPorts.out;
  // The writer's listing names the connection by the id that connect printed, followed by the
  // peer's port. This ties the tool's output to what the port itself holds.
  EXPECT_NE(squeezed(writerPorts.out).find(id + " -> ProbeReader0.in"), std::string::npos)
      << writerPorts.out;
  const CtlResult readerPorts = ctl({"ports", kReader});
  EXPECT_NE(portLine(readerPorts, "in").find("IDL:RTC/TimedDoubleSeq:1.0 connections=1 rejected=0"),
            std::string::npos)
      << readerPorts.out;
  EXPECT_NE(readerPorts.out.find("<- ProbeWriter0.out"), std::string::npos) << readerPorts.out;

  // The two ways also differ in the end they start from: by id the writer's port is asked, by
  // ports the reader's. Both ends must have dropped the connection afterwards, whichever was
  // asked.
  r = GetParam().byId ? ctl({"disconnect", "ProbeWriter0.out", id})
                      : ctl({"disconnect", "ProbeReader0.in", "ProbeWriter0.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // No connection: write() says so at once; both ends count none.
  ASSERT_GE(waitForWrite(*writer, 0, writer->lines().size()), 0);
  EXPECT_NE(portLine(ctl({"ports", kWriter}), "out").find("connections=0"), std::string::npos);
  EXPECT_NE(portLine(ctl({"ports", kReader}), "in").find("connections=0"), std::string::npos);

  // Samples of the first connection stay in the reader's output, so the new one is judged by lines
  // from here on and by values above the last one printed. If 57 was last, a 58 after the mark
  // passes.
  const std::size_t mark = reader->lines().size();
  const double last = mark ? valueAt(*reader, static_cast<long>(mark - 1)) : 0;
  connect(GetParam().subscription);
  EXPECT_GE(waitForValue(*reader, last, mark), 0);
}

// Besides the two ways to disconnect, the cases cover the flush, new and periodic subscriptions.
// Periodic comes with a push rate, as a connection without one is refused (see PeriodicWithoutRate
// below).
INSTANTIATE_TEST_SUITE_P(
    Remote, DataFlow,
    ::testing::Values(
        DisconnectCase{"FlushByPorts", false, {}},
        DisconnectCase{"FlushById", true, {"subscription_type=flush"}},
        DisconnectCase{"NewByPorts", false, {"subscription_type=new"}},
        DisconnectCase{"NewById", true, {"subscription_type=new", "publisher.push_policy=all"}},
        DisconnectCase{
            "Periodic", true, {"subscription_type=periodic", "publisher.push_rate=400"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoProbes, PortsAreNamedByNamingPathAsWellAsByInstanceName) {
  // The full path is the host's context followed by the component's binding. Both separators
  // before a port name are used here: a colon when connecting, a dot when disconnecting.
  const std::string writerPath = hostName() + ".host_cxt/ProbeWriter0.rtc";
  const CtlResult r =
      ctl({"connect", writerPath + ":out", "ProbeReader0.in", "subscription_type=new"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(waitForValue(*reader, 0), 0);
  const CtlResult ports = ctl({"ports", writerPath});
  EXPECT_NE(squeezed(ports.out).find("out out IDL:RTC/TimedDoubleSeq:1.0 connections=1"),
            std::string::npos)
      << ports.out;
  EXPECT_EQ(ctl({"disconnect", writerPath + ".out", "ProbeReader0.in"}).status, 0);
}

TEST(InProcess, ConnectionsShowOnBothPortsAndGoFromEitherSide) {
  // Reader and writer share one process and are joined by its configuration, so no connect command
  // runs. The listing must still show the connection at both ports, and a disconnect sent to the
  // reader must clear the writer's end as well.
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> host =
      startHost(dir, "both",
                {"manager.modules.preload: ProbeReader.so, ProbeWriter.so",
                 "manager.components.precreate: ProbeReader, ProbeWriter",
                 "manager.components.preconnect: ProbeWriter0.out:ProbeReader0.in",
                 "manager.components.preactivation: ProbeReader0, ProbeWriter0",
                 "naming.enable: YES", "corba.nameservers: " + ns.address()});
  ASSERT_TRUE(waitForState(ns, kReader, "ACTIVE")) << host->errors();
  ASSERT_GE(waitForValue(*host, 0), 0);
  const CtlResult readerPorts = rtmCtl(ns.address(), {"ports", kReader});
  EXPECT_NE(portLine(readerPorts, "in").find("connections=1"), std::string::npos)
      << readerPorts.out;
  EXPECT_NE(readerPorts.out.find("<- ProbeWriter0.out"), std::string::npos) << readerPorts.out;
  const CtlResult writerPorts = rtmCtl(ns.address(), {"ports", kWriter});
  EXPECT_NE(portLine(writerPorts, "out").find("connections=1"), std::string::npos)
      << writerPorts.out;
  // By id, from the reader's side.
  const std::string line = squeezed(readerPorts.out.substr(readerPorts.out.find('\n') + 1));
  // The listing's second line describes the connection and keeps one leading space after
  // squeezing. For " out#0 <- ..." the next space is at 6, so five characters from position 1 give
  // "out#0".
  const std::string id = line.substr(1, line.find(' ', 1) - 1);
  EXPECT_EQ(rtmCtl(ns.address(), {"disconnect", "ProbeReader0.in", id}).status, 0) << id;
  EXPECT_NE(portLine(rtmCtl(ns.address(), {"ports", kWriter}), "out").find("connections=0"),
            std::string::npos);
}

// --- connections made by the configuration ---------------------------------------

struct PreconnectCase {
  // The connection may contain HOST, which the test replaces by this machine's host name because
  // the naming path depends on it.
  const char* name;
  bool readerFirst;  // the reader's host has the preconnect and starts first
  const char* connection;
};
void PrintTo(const PreconnectCase& c, std::ostream* os) { *os << c.name; }

class Preconnect : public ::testing::TestWithParam<PreconnectCase> {};

// A preconnect has to work whichever side carries it. Data at the reader shows that the wiring
// happened, and the count of 1 that it did not happen twice.
TEST_P(Preconnect, WiresAcrossProcessesOnceThePeerIsThere) {
  NameServer ns;
  TempDir dir;
  std::string connection = GetParam().connection;
  const std::size_t host = connection.find("HOST");
  if (host != std::string::npos) connection.replace(host, 4, hostName());
  const std::vector<std::string> line{"manager.components.preconnect: " + connection};
  std::unique_ptr<Process> reader, writer;
  // Here the reader's process names a writer that is not running yet, so the connection can come
  // about only after the second process has registered. In the other branch the peer is reachable
  // before the process with the preconnect starts.
  if (GetParam().readerFirst) {
    reader = startProbe(dir, "ProbeReader", ns, line);
    ASSERT_TRUE(waitUntilReachable(ns, kReader)) << reader->errors();
    writer = startProbe(dir, "ProbeWriter", ns);
  } else {
    reader = startProbe(dir, "ProbeReader", ns);
    ASSERT_TRUE(waitUntilReachable(ns, kReader)) << reader->errors();
    writer = startProbe(dir, "ProbeWriter", ns, line);
  }
  ASSERT_GE(waitForValue(*reader, 0), 0) << reader->errors() << writer->errors();
  EXPECT_NE(portLine(rtmCtl(ns.address(), {"ports", kReader}), "in").find("connections=1"),
            std::string::npos);
}

// One case names the peer by its full path with options in parentheses, the other by its plain
// instance name with the default subscription.
INSTANTIATE_TEST_SUITE_P(
    Remote, Preconnect,
    ::testing::Values(
        PreconnectCase{"ByPathBeforeThePeerStarts", true,
                       "ProbeReader0.in:HOST.host_cxt/ProbeWriter0.rtc:out(subscription_type=new)"},
        PreconnectCase{"ByInstanceName", false, "ProbeWriter0.out:ProbeReader0.in"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemotePreconnect, OneThatCannotWorkEndsTheProcessWithOneLine) {
  NameServer ns;
  TempDir dir;
  // The reader must be reachable first. Otherwise the writer would meet an absent peer, which is a
  // reason to wait and not an error in the set-up.
  std::unique_ptr<Process> reader = startProbe(dir, "ProbeReader", ns);
  ASSERT_TRUE(waitUntilReachable(ns, kReader));
  std::unique_ptr<Process> writer =
      startProbe(dir, "ProbeWriter", ns,
                 {"manager.components.preconnect: ProbeWriter0.count:ProbeReader0.in"});
  // As a preconnect in one process would: the set-up is wrong, say so and end.
  EXPECT_EQ(writer->wait(), 1);
  const std::string errors = writer->errors();
  EXPECT_NE(errors.find("preconnect 'ProbeWriter0.count:ProbeReader0.in'"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("BAD_PARAMETER"), std::string::npos) << errors;
  // The refusal is also logged by the reader, whose process has to outlive the bad request of
  // another one.
  EXPECT_TRUE(reader->waitForError("data types differ")) << reader->errors();
  EXPECT_TRUE(reader->running());
}

// Several puts of one connection in flight, on as many threads, and the
// reader's ORB free to dispatch them at once: the reader still sees the
// writer's samples in the order written.
TEST(RemotePipelining, TheReaderSeesTheSamplesInTheOrderWritten) {
  NameServer ns;
  TempDir dir;
  // The writer cycles ten times as fast as the reader, so samples queue up and several puts are
  // under way together. At the default rate they might go out one by one, and their order would
  // prove nothing.
  auto writer = startProbe(dir, "ProbeWriter", ns, {"exec_cxt.periodic.rate: 20000"});
  auto reader = startProbe(dir, "ProbeReader", ns, {"exec_cxt.periodic.rate: 2000"});
  ASSERT_TRUE(waitUntilReachable(ns, kWriter)) << writer->errors();
  ASSERT_TRUE(waitUntilReachable(ns, kReader)) << reader->errors();
  // The "all" policy with a long buffer keeps the stream dense, and max_in_flight=8 permits the
  // overlapping puts this test is about.
  const CtlResult r = rtmCtl(ns.address(), {"connect", "ProbeWriter0.out", "ProbeReader0.in",
                                            "subscription_type=new", "publisher.push_policy=all",
                                            "publisher.max_in_flight=8", "buffer.length=4096"});
  ASSERT_EQ(r.status, 0) << r.err;
  const long first = waitForValue(*reader, 0);
  ASSERT_GE(first, 0) << reader->errors();
  // The stretch examined is defined by counter values, not by lines: starting at 50, it ends with
  // the first value above 100050.
  const double from = valueAt(*reader, first), samples = 100000;
  const long last = waitForValue(*reader, from + samples, static_cast<std::size_t>(first));
  ASSERT_GE(last, 0) << reader->errors();
  // One copy of the output is taken for the loop, as the reader goes on printing. The indexes
  // found above still fit, because lines are added at the end.
  const std::vector<std::string> lines = reader->lines();
  double previous = 0;
  unsigned long seen = 0, outOfOrder = 0;
  for (long i = first; i <= last; ++i) {
    double value = 0;
    if (!parseGot(lines.at(static_cast<std::size_t>(i)), "got", value)) continue;
    ++seen;
    // A repeated value counts as out of order too. With 5, 7, 6, 8 the 6 is counted once, and the
    // 8 is then compared with the 6.
    if (value <= previous) ++outOfOrder;
    previous = value;
  }
  EXPECT_EQ(outOfOrder, 0u) << "of " << seen;
  EXPECT_GT(seen, samples / 2);  // most arrive: the test looked at a stream, not a trickle
}

// --- refusals ---------------------------------------------------------------------

struct RefusalCase {
  // The message parts are looked for independently, so their order in the error line does not
  // matter.
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> messageParts;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public TwoProbes, public ::testing::WithParamInterface<RefusalCase> {};

// Every case must end in status 1 with a single line on the error stream. The two listings at the
// end show that neither port kept half a connection.
TEST_P(Refusals, FailWithOneClearLineAndChangeNothing) {
  const CtlResult r = ctl(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("rtm-ctl: "), 0u) << r.err;
  // Requires the first newline to be the last character. For empty output both sides would be the
  // largest size_t and compare equal, so the prefix check above is what rules out silence.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  for (const std::string& part : GetParam().messageParts)
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  EXPECT_NE(portLine(ctl({"ports", kReader}), "in").find("connections=0"), std::string::npos);
  EXPECT_NE(portLine(ctl({"ports", kWriter}), "out").find("connections=0"), std::string::npos);
}

// The cases run against two active, unconnected probes, and several depend on it: disconnecting
// finds nothing to remove, and activating meets a component that is already ACTIVE. Error codes
// such as BAD_PARAMETER are expected as text within the tool's line.
INSTANTIATE_TEST_SUITE_P(
    Remote, Refusals,
    ::testing::Values(
        RefusalCase{"TypeMismatch",
                    {"connect", "ProbeWriter0.count", "ProbeReader0.in"},
                    {"data types differ", "ProbeWriter0.count carries IDL:RTC/TimedULong:1.0",
                     "ProbeReader0.in carries IDL:RTC/TimedDoubleSeq:1.0"}},
        RefusalCase{"UnknownPort",
                    {"connect", "ProbeWriter0.nope", "ProbeReader0.in"},
                    {"has no port nope", "ports: out, count"}},
        RefusalCase{"UnknownComponent",
                    {"connect", "ProbeWriter0.out", "Nobody0.in"},
                    {"no component named Nobody0"}},
        RefusalCase{"TwoOutPorts",
                    {"connect", "ProbeWriter0.out", "ProbeWriter0.count"},
                    {"both out-ports"}},
        RefusalCase{"BadBufferLength",
                    {"connect", "ProbeWriter0.out", "ProbeReader0.in", "buffer.length=zero"},
                    {"buffer.length must be a positive integer"}},
        RefusalCase{"BadCallTimeout",
                    {"connect", "ProbeWriter0.out", "ProbeReader0.in", "call_timeout=-1"},
                    {"call_timeout must be a number of seconds"}},
        RefusalCase{"BadMaxInFlight",
                    {"connect", "ProbeWriter0.out", "ProbeReader0.in", "subscription_type=new",
                     "publisher.max_in_flight=0"},
                    {"BAD_PARAMETER"}},
        RefusalCase{"MaxInFlightWithFlush",
                    {"connect", "ProbeWriter0.out", "ProbeReader0.in", "publisher.max_in_flight=4"},
                    {"BAD_PARAMETER"}},
        RefusalCase{
            "PeriodicWithoutRate",
            {"connect", "ProbeWriter0.out", "ProbeReader0.in", "subscription_type=periodic"},
            {"RTC_ERROR"}},
        RefusalCase{"UnknownSubscription",
                    {"connect", "ProbeReader0.in", "ProbeWriter0.out", "subscription_type=bogus"},
                    {"RTC_ERROR"}},
        RefusalCase{
            "UnknownByteOrder",
            {"connect", "ProbeWriter0.out", "ProbeReader0.in", "serializer.cdr.endian=middle"},
            {"UNSUPPORTED"}},
        RefusalCase{"NotConnected",
                    {"disconnect", "ProbeWriter0.out", "ProbeReader0.in"},
                    {"are not connected"}},
        RefusalCase{"UnknownConnectorId",
                    {"disconnect", "ProbeWriter0.out", "out#7"},
                    {"has no connector out#7"}},
        RefusalCase{
            "UnknownParameter", {"conf", "ProbeReader0", "nope"}, {"has no parameter nope"}},
        RefusalCase{"ActivateWhenActive",
                    {"activate", "ProbeReader0"},
                    {"PRECONDITION_NOT_MET", "it is ACTIVE"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A mistyped word or a value that does not fit: one line naming it, with
// the likely intended word where one is close, and nothing changed.
TEST_F(TwoProbes, MistakesAreOneLineNamingThemAndTheLikelyIntendedOne) {
  // An address where nothing listens. If a mistyped command were looked up first, the result would
  // be status 1 and a complaint about the naming service, not status 2 and the expected line.
  const std::string nobody = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  const std::string reader = hostName() + ".host_cxt/ProbeReader0.rtc";
  // Status 2 stands for a command line that is wrong in itself, and status 1 for a request that
  // the component could not satisfy, such as an unknown parameter or a value that does not
  // convert.
  const struct {
    std::string nameServer;
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      // The command is checked before anything is looked up.
      {nobody, {"bogus", "x"}, 2, "rtm-ctl: unknown command bogus (rtm-ctl --help lists them)"},
      {nobody, {"lss"}, 2, "rtm-ctl: unknown command lss (did you mean ls?)"},
      {nobody, {"--nam", "ls"}, 2, "rtm-ctl: unknown option --nam"},
      {nobody, {"--hepl"}, 2, "rtm-ctl: unknown option --hepl (did you mean --help?)"},
      {ns.address(),
       {"connect", "ProbeWriter0.out", "ProbeReader0.in", "buffer.lenght=8"},
       2,
       "rtm-ctl: connect: unknown connection option buffer.lenght (did you mean buffer.length?)"},
      {ns.address(),
       {"connect", "ProbeWriter0.out", "ProbeReader0.in", "dataport.subscription=new"},
       2,
       "rtm-ctl: connect: unknown connection option subscription"},
      {ns.address(),
       {"print", "ProbeWriter0.out", "--cout", "1"},
       2,
       "rtm-ctl: print does not take '--cout' (did you mean --count?)"},
      {ns.address(),
       {"conf", "ProbeReader0", "lable", "x"},
       1,
       "rtm-ctl: " + reader + " has no parameter lable (did you mean label?)"},
      {ns.address(),
       {"conf", "ProbeReader0", "read", "abc"},
       1,
       "rtm-ctl: cannot set read of " + reader +
           ": read: 'abc' does not convert to the parameter's type"},
  };
  for (const auto& c : cases) {
    // The first and last argument identify the case in failure messages, since all cases share one
    // loop and a fresh fixture is not built for each.
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const CtlResult r = rtmCtl(c.nameServer, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The expected text must open the first line, but more may follow it, so a reason added at the
    // end does not break the case.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')).find(c.line), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The failed conf commands must have left the defaults alone: `read` is still 1 despite "abc",
  // and the connect attempts with a wrong option must have left the writer unconnected.
  EXPECT_EQ(ctl({"conf", kReader}).out, "read=1\nlabel=got\nfail=0\n");
  EXPECT_NE(portLine(ctl({"ports", kWriter}), "out").find("connections=0"), std::string::npos);
}

// --- batch and wait --------------------------------------------------------------------

// One process for many commands: lines ending in '&' run beside the next
// ones, a failing line in front ends the batch once those are done, and
// wait gives up on a name that is missing or bound by a process gone.
TEST_F(TwoProbes, BatchRunsLinesBesideEachOtherAndStopsAtTheFirstFailingLineInFront) {
  const std::string file = dir.file("wire.batch");
  std::ofstream(file) << "# the pair\n"
                         "wait ProbeWriter0 ProbeReader0 ; connect ProbeWriter0.out "
                         "ProbeReader0.in ; state ProbeWriter0 &\n"
                         "wait Nobody0 --timeout 0.2 &\n"
                         "\n"
                         "state ProbeReader0 ; state Nobody0 ; ls\n"
                         "ports ProbeWriter0\n";
  const CtlResult r = ctl({"batch", file});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("rtm-ctl: line 3: Nobody0 did not come up within 0.2 s (no component "
                       "named Nobody0"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("rtm-ctl: line 5: no component named Nobody0"), std::string::npos) << r.err;
  // Line 2's output together (the connection's id, then the state); nothing
  // after the failure in line 5.
  std::istringstream out(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // The connection's id is recognised by its 36 characters. The line after it must be the state
  // printed by the same batch line, which fails if output from lines running side by side gets
  // mixed.
  const auto id = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.size() == 36; });
  // Both assertions guard the dereference of id + 1 below: one for an id that was not found, one
  // for an id on the very last line.
  ASSERT_NE(id, lines.end()) << r.out;
  ASSERT_NE(id + 1, lines.end()) << r.out;
  EXPECT_EQ(*(id + 1), "ACTIVE") << r.out;
  // A ".rtc" would come from `ls` and a "connections=" from `ports`, the two commands behind the
  // failure.
  EXPECT_EQ(r.out.find(".rtc"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("connections="), std::string::npos) << r.out;
  EXPECT_NE(portLine(ctl({"ports", kWriter}), "out").find("connections=1"), std::string::npos);
  EXPECT_GE(waitForValue(*reader, 0), 0) << reader->errors();

  // Lines failing side by side say so each on a line of its own.
  std::ofstream failing(dir.file("failing.batch"));
  // All eight lines end in '&', so none of them stops the batch and eight complaints are due. Line
  // i asks for Nobody i, which lets a complaint be checked against itself.
  for (int i = 1; i <= 8; ++i) failing << "state Nobody" << i << " &\n";
  // The stream must be closed before the tool reads the file, or the last lines could still sit in
  // its buffer.
  failing.close();
  const CtlResult together = ctl({"batch", dir.file("failing.batch")});
  EXPECT_EQ(together.status, 1);
  std::istringstream said(together.err);
  int saidLines = 0;
  for (std::string line; std::getline(said, line); ++saidLines) {
    // Takes the one digit after "rtm-ctl: line ", so the complaints may come in any order; a line
    // number of two digits would not fit this. The min keeps substr from throwing on a line
    // shorter than the prefix.
    const std::string n =
        line.substr(std::min(line.size(), std::string("rtm-ctl: line ").size()), 1);
    EXPECT_EQ(line.find("rtm-ctl: line " + n + ": no component named Nobody" + n + " "), 0u)
        << line;
  }
  EXPECT_EQ(saidLines, 8) << together.err;

  // A component that comes later is waited for; one whose process is gone is not there.
  Process waiting({RTM_CTL_PATH, "-n", ns.address(), "wait", "late.host_cxt/ProbeWriter0.rtc"});
  // The fixture's writer is called ProbeWriter0 as well. A context of its own keeps this one
  // apart, so the wait cannot be satisfied by the component that is already there.
  std::unique_ptr<Process> late =
      startProbe(dir, "ProbeWriter", ns, {"naming.formats: late.host_cxt/%n.rtc"});
  EXPECT_EQ(waiting.wait(), 0) << waiting.errors();
  // SIGKILL leaves the process no chance to unbind its name, which is the state the next wait has
  // to recognise: bound, but with nobody behind it.
  late->signal(SIGKILL);
  // A process ended by a signal is reported the way a shell does it, as 128 plus the signal
  // number: 137 for SIGKILL, which is 9.
  ASSERT_EQ(late->wait(), 128 + SIGKILL);
  const CtlResult gone = ctl({"wait", "late.host_cxt/ProbeWriter0.rtc", "--timeout", "0.2"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("did not come up within 0.2 s (bound, but its process does not answer"),
            std::string::npos)
      << gone.err;
}

// A wrong line is found before any line runs.
TEST_F(TwoProbes, BatchWithAWrongLineRunsNothing) {
  const struct {
    std::string line;
    std::string said;
  } cases[] = {
      {"state ProbeReader0 ;", "line 2: a command is missing around ';' or '&'"},
      {"state ProbeReader0 & ls", "line 2: '&' ends a line; ';' joins commands"},
      {"stat ProbeReader0", "line 2: unknown command stat (did you mean state?)"},
      {"hz ProbeWriter0.out", "line 2: hz cannot run in a batch"},
      {"state ProbeReader0 ProbeWriter0", "line 2: unknown command or wrong number of arguments"},
      {"wait", "line 2: unknown command or wrong number of arguments"},
  };
  const std::string file = dir.file("wrong.batch");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(file) << "connect ProbeWriter0.out ProbeReader0.in\n" << c.line << "\n";
    const CtlResult r = ctl({"batch", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("rtm-ctl: " + c.said), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  // A file that cannot be read is a failure with status 1, unlike a faulty line, which is a usage
  // error with status 2.
  const CtlResult missing = ctl({"batch", dir.file("none.batch")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "rtm-ctl: cannot read " + dir.file("none.batch") + "\n");
  // One look after the loop is enough: a connect that ran in any of the cases would still be
  // there, as nothing here disconnects.
  EXPECT_NE(portLine(ctl({"ports", kWriter}), "out").find("connections=0"), std::string::npos);
}

TEST(RemoteNaming, UnreachableNamingServiceIsOneClearError) {
  // The port was free a moment ago, so the connection attempt meets no listener.
  const CtlResult r = rtmCtl("127.0.0.1:" + std::to_string(freeLoopbackPort()), {"ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot be reached"), std::string::npos) << r.err;
}

// --- a peer that dies -----------------------------------------------------------------

struct KillCase {
  const char* name;
  bool killReader;
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class PeerKilled : public TwoProbes, public ::testing::WithParamInterface<KillCase> {};

// Kills one side without warning and checks three things in turn: the name that is left behind,
// the survivor's behaviour, and a new connection to a restarted process with the same name.
TEST_P(PeerKilled, SurvivorKeepsRunningAndReconnects) {
  connect();
  const long flowing = waitForValue(*reader, 0);
  ASSERT_GE(flowing, 0);
  // A reference to the fixture's pointer, not to the process, because the restart below assigns a
  // new process through it. `reader` and `writer` thus refer to the live processes again
  // afterwards.
  std::unique_ptr<Process>& victim = GetParam().killReader ? reader : writer;
  Process& survivor = GetParam().killReader ? *writer : *reader;
  victim->signal(SIGKILL);
  ASSERT_EQ(victim->wait(), 128 + SIGKILL);

  // The name still points at the dead process.
  const CtlResult gone = ctl({"state", GetParam().killReader ? kReader : kWriter});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("does not answer"), std::string::npos) << gone.err;

  if (GetParam().killReader) {
    // write() fails, the dead connection is dropped, the writer runs on.
    const long failed = waitForWrite(*writer, 0, writer->lines().size());
    ASSERT_GE(failed, 0);
    // Looks again from 50 lines after the first failure, which a writer that hung or ended at the
    // dead connection would not reach.
    EXPECT_GE(waitForWrite(*writer, 0, static_cast<std::size_t>(failed) + 50), 0);
    EXPECT_NE(portLine(ctl({"ports", kWriter}), "out").find("connections=0"), std::string::npos);
  }
  EXPECT_TRUE(survivor.running());
  EXPECT_EQ(ctl({"state", GetParam().killReader ? kWriter : kReader}).out, "ACTIVE\n");

  // The new process takes over the name of the dead one. Waiting until it can be reached matters,
  // since the old binding would otherwise lead connect to the dead process.
  victim = startProbe(dir, GetParam().killReader ? "ProbeReader" : "ProbeWriter", ns);
  ASSERT_TRUE(waitUntilReachable(ns, GetParam().killReader ? kReader : kWriter));
  // Taken after the restart, so samples printed over the first connection cannot pass for new ones
  // when it was the writer that died.
  const std::size_t mark = reader->lines().size();
  connect();
  EXPECT_GE(waitForValue(*reader, 0, mark), 0) << reader->errors();
  // The reader counts the new connection only: the dead writer's is dropped.
  EXPECT_NE(portLine(ctl({"ports", kReader}), "in").find("connections=1"), std::string::npos);
  EXPECT_GE(waitForWrite(*writer, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Remote, PeerKilled,
                         ::testing::Values(KillCase{"Reader", true}, KillCase{"Writer", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a reader that does not keep up -------------------------------------------------

struct StallCase {
  // The two ways to stall differ in where the put gets stuck: a stopped process does not answer at
  // all, while a full buffer holds the call inside a reader that still runs.
  const char* name;
  bool stopProcess;  // else the reader's buffer blocks its writers
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledReader : public TwoProbes, public ::testing::WithParamInterface<StallCase> {};

// The writer must get its thread back after the call timeout whatever the reader does, and must
// not take slowness for death. Writes therefore fail while the connection stays listed.
TEST_P(StalledReader, CostsTheWriterAtMostTheCallTimeoutPerWrite) {
  if (GetParam().stopProcess) {
    connect({"call_timeout=0.05"});
    // Data has to flow before the stop, so the failures that follow come from the stall and not
    // from a connection that was never working.
    ASSERT_GE(waitForValue(*reader, 0), 0);
    reader->signal(SIGSTOP);
  } else {
    // The reader stops taking samples; once its buffer is full every put
    // waits for room far longer than the test could.
    ASSERT_EQ(ctl({"conf", kReader, "read", "0"}).status, 0);
    connect({"call_timeout=0.05", "buffer.write.full_policy=block", "buffer.write.timeout=3600"});
  }
  // Counts from the present line, because before the connection existed the writer reported 0 as
  // well.
  const long firstFailure = waitForWrite(*writer, 0, writer->lines().size());
  ASSERT_GE(firstFailure, 0);
  const unsigned long cycle = cycleAt(*writer, firstFailure);
  // Still cycling (a writer stuck in a put would not be), and still failing.
  const long later = writer->waitForLine([&](const std::string& line) {
    unsigned long n;
    int written;
    return parseWrote(line, n, written) && n >= cycle + 20;
  });
  // If the first failure was in cycle 300, a line of cycle 320 or later must appear. Reaching it
  // shows progress, and the next check shows that writes fail there too.
  ASSERT_GE(later, 0);
  EXPECT_GE(waitForWrite(*writer, 0, static_cast<std::size_t>(later)), 0);

  // Has no effect on a reader that was not stopped, so both cases share it. It has to come before
  // SIGTERM, which a stopped process would not handle until it is continued.
  reader->signal(SIGCONT);
  // A slow reader is not a dead one: the connection stays. Asked once the
  // reader runs again, as listing a connection asks its peer for its name
  // and a stopped peer answers only at rtm-ctl's call timeout.
  EXPECT_NE(portLine(ctl({"ports", kWriter}), "out").find("connections=1"), std::string::npos);
  reader->signal(SIGTERM);
  EXPECT_EQ(reader->wait(), 0) << "the reader shuts down cleanly despite the waiting writers\n"
                               << reader->errors();
}

INSTANTIATE_TEST_SUITE_P(Remote, StalledReader,
                         ::testing::Values(StallCase{"BufferBlocks", false},
                                           StallCase{"ProcessStopped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- samples that do not decode ---------------------------------------------------------

RTC::TimedDoubleSeq sample(double first) {
  // Eleven doubles rising by one from `first`, the shape the reader's lines are checked for.
  // sample(4242.5) holds 4242.5 to 4252.5 and shows up in the output as 4242.5.
  RTC::TimedDoubleSeq value;
  value.tm.sec = 1;
  value.tm.nsec = 2;
  value.data.length(11);
  for (CORBA::ULong i = 0; i < 11; ++i) value.data[i] = first + i;
  return value;
}

// The bare CDR body, written here independently of the runtime's codec.
OpenRTM::CdrData encode(const RTC::TimedDoubleSeq& value, bool littleEndian) {
  // The fields go out in the order of the IDL struct: seconds, nanoseconds, element count, then
  // the doubles. For eleven of them that is 12 octets, 4 of padding and 88 of data, 104 in total.
  cdrMemoryStream stream(0, true);  // cleared: omniORB leaves padding as it finds it
  stream.setByteSwapFlag(littleEndian);
  value.tm.sec >>= stream;
  value.tm.nsec >>= stream;
  value.data.length() >>= stream;
  // Padding belongs to the first double, so an empty sequence ends right after its count.
  if (value.data.length()) {
    stream.alignOutput(omni::ALIGN_8);
    for (CORBA::ULong i = 0; i < value.data.length(); ++i) value.data[i] >>= stream;
  }
  OpenRTM::CdrData bytes;
  // The length is set first, which makes the sequence allocate the buffer that memcpy then fills.
  bytes.length(static_cast<CORBA::ULong>(stream.bufSize()));
  memcpy(bytes.get_buffer(), stream.bufPtr(), stream.bufSize());
  return bytes;
}

// Works on a copy, shortening it for a negative change and appending zeros for a positive one.
// From a sample of 104 octets, -9 leaves 95 and 8 makes 112. The zeros are written out because a
// sequence need not clear octets it grows by.
OpenRTM::CdrData resized(OpenRTM::CdrData bytes, long change) {
  const CORBA::ULong length = bytes.length();
  bytes.length(static_cast<CORBA::ULong>(static_cast<long>(length) + change));
  for (CORBA::ULong i = length; i < bytes.length(); ++i) bytes[i] = 0;
  return bytes;
}

// A TimedDoubleSeq claiming `count` doubles and carrying four octets.
OpenRTM::CdrData forged(CORBA::ULong count) {
  OpenRTM::CdrData bytes = resized(encode(sample(1), true), 0);
  // Sixteen octets are the time stamp, the count and four more. The count sits at octets 8 to 11
  // in little-endian order, so forged(1u << 29) puts 0, 0, 0, 32 there. Multiplied by the 8 octets
  // of a double this is 2^32, which is 0 in 32-bit arithmetic.
  bytes.length(16);
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<CORBA::Octet>(count >> (8 * i));
  return bytes;
}

// One raw payload for a direct put and the status it must return. The name appears in failure
// messages alone, so it may hold characters that a gtest name may not.
struct PayloadCase {
  const char* name;
  OpenRTM::CdrData bytes;
  OpenRTM::PortStatus expected;
};

// The highest resident size the process has had so far, in kB, from Linux's /proc. A peak is
// needed here: memory taken for a forged sample and released again would not show in the current
// size. atol skips the blanks before the number and stops at the unit.
long peakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST(RemoteSamples, OnesLargerThanTheWriterMaySendAreNotSentAndTheConnectionStays) {
  NameServer ns;
  TempDir dir;
  // 11 doubles and a time stamp are 104 octets: more than this writer may send.
  std::unique_ptr<Process> writer =
      startProbe(dir, "ProbeWriter", ns, {"corba.limits.max_sample_size: 64"});
  std::unique_ptr<Process> reader = startProbe(dir, "ProbeReader", ns);
  ASSERT_TRUE(waitUntilReachable(ns, kWriter)) << writer->errors();
  ASSERT_TRUE(waitUntilReachable(ns, kReader)) << reader->errors();
  // The reader has no such limit, and the connection itself is accepted; it is each write that
  // finds the sample too large, 104 octets against 64.
  const CtlResult r = rtmCtl(ns.address(), {"connect", "ProbeWriter0.out", "ProbeReader0.in"});
  ASSERT_EQ(r.status, 0) << r.err;
  const long refused = waitForWrite(*writer, 0);
  ASSERT_GE(refused, 0);
  // A second refusal on a later line shows that the first did not end the connection or the
  // writer's cycle.
  ASSERT_GE(waitForWrite(*writer, 0, static_cast<std::size_t>(refused) + 1), 0);
  EXPECT_NE(portLine(rtmCtl(ns.address(), {"ports", kWriter}), "out").find("connections=1"),
            std::string::npos);
  const std::string errors = writer->errors();
  const std::string warning = "larger than corba.limits.max_sample_size (64); not sent";
  EXPECT_NE(errors.find(warning), std::string::npos) << errors;
  // First and last occurrence coincide, so the warning is there exactly once although at least two
  // writes were refused by then.
  EXPECT_EQ(errors.find(warning), errors.rfind(warning)) << "warned once";
}

TEST(RemoteSamples, BadOnesAreRejectedAndCountedGoodOnesArriveInTheAgreedByteOrder) {
  NameServer ns;
  TempDir dir;
  // The limit of 4096 leaves room for a normal sample of 104 octets and is exceeded by the case
  // with 8192 octets added.
  std::unique_ptr<Process> reader =
      startProbe(dir, "ProbeReader", ns, {"corba.limits.max_sample_size: 4096"});
  ASSERT_TRUE(waitUntilReachable(ns, kReader));
  // The _var types release these references at the end of the test; the functions return pointers
  // whose ownership passes to the caller.
  RTC::RTObject_var component = resolveComponent(ns.address(), kReader);
  ASSERT_FALSE(CORBA::is_nil(component));
  RTC::PortService_var in = portNamed(component, "in");
  ASSERT_FALSE(CORBA::is_nil(in));
  PeerPort peer;
  RTC::PortService_var writer = peer.activate();

  // A writer of another type is refused, with a line in the reader's log.
  RTC::ConnectorProfile wrongType = connectorProfile({in, writer}, "IDL:RTC/TimedULong:1.0");
  // The reader's port stands first in the profile and is the one called. It must refuse before
  // passing the profile on, which the peer's untouched counter shows.
  EXPECT_EQ(in->connect(wrongType), RTC::BAD_PARAMETER);
  EXPECT_EQ(peer.connects, 0);

  // One connection in each byte order: the endian property's first item rules.
  RTC::ConnectorProfile little = connectorProfile({in, writer}, "IDL:RTC/TimedDoubleSeq:1.0");
  // The profile is an in-out argument: connect fills in the connection's id and what the reader
  // publishes, and both are used further down.
  ASSERT_EQ(in->connect(little), RTC::RTC_OK);
  EXPECT_EQ(stringProperty(little.properties, "dataport.serializer.cdr.endian"), "little,big");
  RTC::ConnectorProfile big = connectorProfile({in, writer}, "IDL:RTC/TimedDoubleSeq:1.0",
                                               {{"dataport.serializer.cdr.endian", "big"}});
  ASSERT_EQ(in->connect(big), RTC::RTC_OK);
  EXPECT_EQ(peer.connects, 2);
  // Two connections to one port give two sinks. Which one a put goes to decides the byte order its
  // octets are read in.
  OpenRTM::InPortCdr_var littleSink = publishedSink(little), bigSink = publishedSink(big);
  ASSERT_FALSE(CORBA::is_nil(littleSink));
  ASSERT_FALSE(CORBA::is_nil(bigSink));

  // The payloads cover too few octets, too many, none, counts far beyond the data, and a size over
  // the limit. A good sample comes last, so it also shows that the sink still works after six
  // refusals.
  const PayloadCase cases[] = {
      {"Truncated", resized(encode(sample(1), true), -9), OpenRTM::PORT_ERROR},
      {"TrailingBytes", resized(encode(sample(1), true), 8), OpenRTM::PORT_ERROR},
      {"Empty", OpenRTM::CdrData(), OpenRTM::PORT_ERROR},
      {"ForgedLength2^29", forged(1u << 29), OpenRTM::PORT_ERROR},
      {"ForgedLength2^32-1", forged(0xffffffffu), OpenRTM::PORT_ERROR},
      {"OverTheSizeLimit", resized(encode(sample(1), true), 8192), OpenRTM::PORT_ERROR},
      {"Little", encode(sample(4242.5), true), OpenRTM::PORT_OK},
  };
  unsigned long rejected = 0;
  for (const PayloadCase& payload : cases) {
    EXPECT_EQ(littleSink->put(payload.bytes), payload.expected) << payload.name;
    // Counting from the table keeps the total checked below, 6 for these cases, right when a case
    // is added.
    if (payload.expected != OpenRTM::PORT_OK) ++rejected;
  }
  EXPECT_EQ(bigSink->put(encode(sample(4343.5), false)), OpenRTM::PORT_OK);
  EXPECT_GE(waitForValue(*reader, 4242.0), 0);
  const long second = waitForValue(*reader, 4343.0);
  ASSERT_GE(second, 0);
  // An exact comparison is fine here, as a fraction of one half has an exact binary form. Octets
  // swapped on the way would give a wholly different number.
  EXPECT_EQ(valueAt(*reader, second), 4343.5);
  EXPECT_EQ(valueAt(*reader, waitForValue(*reader, 4242.0)), 4242.5);
  // Forged lengths cost the reader nothing.
  EXPECT_LT(peakMemoryKb(reader->pid()), 256 * 1024);
  EXPECT_TRUE(reader->waitForError("refused a sample")) << reader->errors();
  EXPECT_TRUE(reader->waitForError("data types differ")) << reader->errors();

  const CtlResult ports = rtmCtl(ns.address(), {"ports", kReader});
  EXPECT_NE(portLine(ports, "in").find("connections=2 rejected=" + std::to_string(rejected)),
            std::string::npos)
      << ports.out;
  // Disconnecting from the reader's side tells the writer's port.
  EXPECT_EQ(in->disconnect(little.connector_id), RTC::RTC_OK);
  EXPECT_EQ(in->disconnect(big.connector_id), RTC::RTC_OK);
  // Both disconnects reached the peer's servant through notify_disconnect. The repeated one below
  // is refused, because the reader no longer knows the id.
  EXPECT_EQ(peer.disconnects, 2);
  EXPECT_EQ(in->disconnect(big.connector_id), RTC::BAD_PARAMETER);
  // The sink goes with its connection, so a writer that kept the reference gets a CORBA exception
  // instead of feeding a port it is no longer connected to.
  EXPECT_THROW(littleSink->put(encode(sample(1), true)), CORBA::OBJECT_NOT_EXIST);
  EXPECT_NE(portLine(rtmCtl(ns.address(), {"ports", kReader}), "in").find("connections=0"),
            std::string::npos);
  EXPECT_EQ(rtmCtl(ns.address(), {"state", kReader}).out, "ACTIVE\n");
  // The servant lives on this function's stack, so it has to leave the object adapter before it is
  // destroyed.
  peer.deactivate();
}

// --- where a process listens ------------------------------------------------------------

struct ListenCase {
  // The two switches are independent and the table runs through all four combinations.
  const char* name;
  bool naming;
  bool fixedEndpoint;
};
void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }

class Listening : public ::testing::TestWithParam<ListenCase> {};

// Starts a host with or without naming and a fixed endpoint, then inspects its listening sockets
// from outside. Nothing may listen unless one of the two was asked for, and whatever listens must
// be on loopback.
TEST_P(Listening, OnLoopbackOnlyAndOnlyWhenSomethingRemoteIsAsked) {
  NameServer ns;
  TempDir dir;
  const int port = freeLoopbackPort();
  std::vector<std::string> lines{"manager.modules.preload: ProbeWriter.so",
                                 "manager.components.precreate: ProbeWriter",
                                 "manager.components.preactivation: ProbeWriter0"};
  if (GetParam().naming) {
    lines.push_back("naming.enable: YES");
    lines.push_back("corba.nameservers: " + ns.address());
  }
  if (GetParam().fixedEndpoint)
    lines.push_back("corba.endpoints: 127.0.0.1:" + std::to_string(port));
  std::unique_ptr<Process> host = startHost(dir, "host", lines);
  // The writer has no connection and therefore reports 0. Such a line shows that the component is
  // cycling, so an absence of sockets cannot merely mean that the process has not come that far.
  ASSERT_GE(waitForWrite(*host, 0), 0) << host->errors();  // up and running
  if (GetParam().naming) {
    ASSERT_TRUE(waitUntilReachable(ns, kWriter));
  }

  // With naming, the component was reachable before this point, so the socket that serves it is
  // already open when the list is taken.
  const std::vector<ListeningSocket> sockets = listeningSockets(host->pid());
  if (!GetParam().naming && !GetParam().fixedEndpoint) {
    EXPECT_TRUE(sockets.empty()) << "a process that needs nothing remote opened a socket";
    return;
  }
  ASSERT_FALSE(sockets.empty());
  for (const ListeningSocket& socket : sockets) {
    EXPECT_EQ(socket.address, "127.0.0.1");
    // With a fixed endpoint every listening socket must use that port, also when naming is on; a
    // second one on a port picked by the system would fail here.
    if (GetParam().fixedEndpoint) {
      EXPECT_EQ(socket.port, port);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Remote, Listening,
                         ::testing::Values(ListenCase{"NothingRemote", false, false},
                                           ListenCase{"Naming", true, false},
                                           ListenCase{"FixedEndpoint", false, true},
                                           ListenCase{"NamingAndFixedEndpoint", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Listening, AnEndpointThatCannotBeBoundEndsTheProcessWithOneLine) {
  // A port that is taken: this test listens on it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the initialisation, so bind lets the system choose a free one and
  // getsockname reports which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  TempDir dir;
  std::unique_ptr<Process> host = startHost(dir, "taken", {"corba.endpoints: " + taken});
  // The socket stays open until the host has ended. Closing it earlier would free the port and let
  // the host start.
  EXPECT_EQ(host->wait(), 1);
  const std::string errors = host->errors();
  // One newline in all: the message must name the setting and the address without further lines
  // from the ORB.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("corba.endpoints"), std::string::npos) << errors;
  EXPECT_NE(errors.find(taken), std::string::npos) << errors;
  close(fd);
}

// --- naming ----------------------------------------------------------------------------

TEST(RemoteNaming, UnreachableServiceGivesOneWarningAndTheProcessGoesOn) {
  // Two components are to be registered with a service that is not there. One line of output for
  // both shows that the warning is given per service and not per component.
  TempDir dir;
  const std::string dead = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  std::unique_ptr<Process> host =
      startHost(dir, "host",
                {"manager.modules.preload: ProbeWriter.so",
                 "manager.components.precreate: ProbeWriter,ProbeWriter",
                 "manager.components.preactivation: ProbeWriter0,ProbeWriter1",
                 "naming.enable: YES", "corba.nameservers: " + dead});
  // A writer that cycles shows that the failed registration did not keep the components from being
  // created and activated.
  ASSERT_GE(waitForWrite(*host, 0), 0) << host->errors();
  EXPECT_TRUE(host->running());
  const std::string errors = host->errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("naming service at " + dead + " cannot be reached"), std::string::npos)
      << errors;
}

// Compares the listing as a whole, so any stray binding would fail the test. Contexts end in a
// slash, and their contents follow with the full path.
TEST(RemoteNaming, ListsTheTreeAndUnbindsAtShutdown) {
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> reader = startProbe(dir, "ProbeReader", ns);
  ASSERT_TRUE(waitUntilReachable(ns, kReader));
  const std::string context = hostName() + ".host_cxt";
  CtlResult r = rtmCtl(ns.address(), {"ls"});
  EXPECT_EQ(r.out, context + "/\n" + context + "/ProbeReader0.rtc\n");
  r = rtmCtl(ns.address(), {"ls", context});
  EXPECT_EQ(r.out, context + "/ProbeReader0.rtc\n");
  EXPECT_EQ(rtmCtl(ns.address(), {"state", context + "/ProbeReader0.rtc"}).out, "ACTIVE\n");

  reader->signal(SIGTERM);
  // Status 0 after SIGTERM means an orderly end, during which the component removes its own name.
  // The context it was bound in stays, as the last listing shows.
  ASSERT_EQ(reader->wait(), 0) << reader->errors();
  EXPECT_EQ(rtmCtl(ns.address(), {"ls"}).out, context + "/\n");
}

TEST(RemoteNaming, ComponentsAreBoundAgainAfterTheServiceRestarts) {
  NameServer ns;
  TempDir dir;
  // The short interval lets the process notice the restart quickly. Two formats bind the component
  // twice; the second spells ProbeReader0 as number and type, which gives
  // "probes/0-ProbeReader.rtc".
  std::unique_ptr<Process> reader = startProbe(
      dir, "ProbeReader", ns,
      {"naming.update.interval: 0.2", "naming.formats: %h.host_cxt/%n.rtc, probes/%N-%i.rtc"});
  ASSERT_TRUE(waitUntilReachable(ns, kReader));
  EXPECT_NE(rtmCtl(ns.address(), {"ls"}).out.find("probes/0-ProbeReader.rtc"), std::string::npos);
  ns.restart();
  EXPECT_TRUE(waitUntilReachable(ns, kReader)) << reader->errors();
  // Both names must come back, not just the first of the list. The wait before this covers the
  // usual path, and this line the other one.
  EXPECT_NE(rtmCtl(ns.address(), {"ls"}).out.find("probes/0-ProbeReader.rtc"), std::string::npos);
}

// The first call after the service came back meets the ORB's connection
// to the old one, which fails: a process with a single component must not
// lose a whole interval to it (as the arm's process with Tessavar0 did).
TEST(RemoteNaming, AProcessOfOneComponentIsBoundAgainWithinOneInterval) {
  NameServer ns;
  TempDir dir;
  // Must agree with the naming.update.interval given to the process below; the value is used to
  // judge the time taken.
  const double interval = 4.0;
  std::unique_ptr<Process> reader =
      startProbe(dir, "ProbeReader", ns, {"naming.update.interval: 4"});
  ASSERT_TRUE(waitUntilReachable(ns, kReader));
  ns.restart();
  // The clock starts once the service is back. The next update is due within 4 s, and 1 s is
  // allowed for the call and the polling; losing a round could stretch it to about 8 s.
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntilReachable(ns, kReader)) << reader->errors();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
  EXPECT_LT(took, interval + 1.0) << "seconds; the interval is " << interval << " s";
}

TEST(RemoteNaming, ANameBoundToSomethingElseIsSkippedWithANote) {
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> reader = startProbe(dir, "ProbeReader", ns);
  ASSERT_TRUE(waitUntilReachable(ns, kReader));
  // Something that is not a component, under the name rtm-ctl looks at first.
  PeerPort impostor;
  RTC::PortService_var object = impostor.activate();
  // Binds through the naming service directly, since rtm-ctl is the tool under test. The corbaloc
  // address leads to the root context, where the name consists of one part with id ProbeReader0
  // and kind "rtc".
  CORBA::Object_var root =
      testOrb()->string_to_object(("corbaloc::" + ns.address() + "/NameService").c_str());
  CosNaming::NamingContext_var names = CosNaming::NamingContext::_narrow(root);
  CosNaming::Name name;
  name.length(1);
  name[0].id = kReader;
  name[0].kind = "rtc";
  // rebind replaces a binding that exists already, where bind would raise an exception.
  names->rebind(name, object);

  const CtlResult r = rtmCtl(ns.address(), {"state", kReader});
  // The impostor costs a note but not the command: the search goes on to the real component in the
  // host's context, whose state is printed.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ACTIVE\n");
  EXPECT_NE(r.err.find("note: skipping ProbeReader0.rtc: not a component"), std::string::npos)
      << r.err;
  impostor.deactivate();
}

// --- what rtm-ctl shows and changes of connections --------------------------------------

// A writer and a reader in one process, connected there by the configuration:
// both ends show the connection and its peer, and either end takes it down.
TEST(RemoteControl, InProcessConnectionsShowAtBothEndsAndComeDownFromEither) {
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> host =
      startHost(dir, "both",
                {"manager.modules.preload: ProbeWriter.so, ProbeReader.so",
                 "manager.components.precreate: ProbeWriter, ProbeReader",
                 "manager.components.preconnect: ProbeWriter0.out:ProbeReader0.in",
                 "manager.components.preactivation: ProbeWriter0, ProbeReader0",
                 "naming.enable: YES", "corba.nameservers: " + ns.address()});
  ASSERT_TRUE(waitForState(ns, kWriter, "ACTIVE")) << host->errors();
  ASSERT_TRUE(waitForState(ns, kReader, "ACTIVE")) << host->errors();
  auto ctl = [&](const std::vector<std::string>& args) { return rtmCtl(ns.address(), args); };

  // One line per component: its state and its context's rate.
  const CtlResult ls = ctl({"ls", "-l"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  // Both components must appear with their own line. An INACTIVE one would not pass, because the
  // comparison is made at the start of the line, and a component that is missing leaves `found`
  // empty.
  for (const char* name : {kWriter, kReader}) {
    std::istringstream lines(ls.out);
    std::string found;
    for (std::string line; std::getline(lines, line);)
      if (line.find(std::string("/") + name + ".rtc") != std::string::npos) found = line;
    EXPECT_EQ(found.compare(0, 6, "ACTIVE"), 0) << ls.out;
    EXPECT_NE(found.find(" 100 Hz "), std::string::npos) << ls.out;  // the hosts' rate
  }

  // The count as a number, or -1 if the port is not listed. The 12 is the length of
  // "connections=", and atoi stops at the space after the digits: "connections=2 rejected=0" gives
  // 2.
  auto connections = [&](const char* component, const std::string& port) {
    const std::string line = portLine(ctl({"ports", component}), port);
    const std::size_t at = line.find("connections=");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 12);
  };
  EXPECT_NE(ctl({"ports", kReader}).out.find("<- ProbeWriter0.out (in process)"),
            std::string::npos);
  EXPECT_NE(ctl({"ports", kWriter}).out.find("-> ProbeReader0.in (in process)"), std::string::npos);
  EXPECT_EQ(connections(kReader, "in"), 1);

  // Connected already: said so, nothing added, unless forced.
  CtlResult r = ctl({"connect", "ProbeReader0.in", "ProbeWriter0.out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("already connected"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "out#0\n") << "the id of the connection there is";
  EXPECT_EQ(connections(kReader, "in"), 1);
  EXPECT_EQ(connections(kWriter, "out"), 1);
  r = ctl({"connect", "--force", "ProbeWriter0.out", "ProbeReader0.in"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(connections(kReader, "in"), 2);

  // From the reader's end, by the two ports: both connections go, and the
  // writer's writes find no reader.
  r = ctl({"disconnect", "ProbeReader0.in", "ProbeWriter0.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(connections(kReader, "in"), 0);
  EXPECT_EQ(connections(kWriter, "out"), 0);
  EXPECT_GE(waitForWrite(*host, 0, host->lines().size()), 0);
}

TEST_F(TwoProbes, ConnectingConnectedPortsAddsNothingUnlessForced) {
  // The same rule as within one process, here with the ports in different processes: a repeat
  // succeeds with a remark, and --force adds a second connection.
  connect();
  const CtlResult again = ctl({"connect", "ProbeReader0.in", "ProbeWriter0.out"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("already connected"), std::string::npos) << again.err;
  EXPECT_NE(portLine(ctl({"ports", kReader}), "in").find("connections=1"), std::string::npos);
  ASSERT_EQ(ctl({"connect", "--force", "ProbeReader0.in", "ProbeWriter0.out"}).status, 0);
  EXPECT_NE(portLine(ctl({"ports", kWriter}), "out").find("connections=2"), std::string::npos);
}

// --- life cycle and configuration --------------------------------------------------------

TEST(RemoteControl, LifeCycleAndConfigurationThroughRtmCtl) {
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> writer = startProbe(dir, "ProbeWriter", ns);
  // Started without a preactivation, so the reader begins INACTIVE and the test can drive each
  // transition itself. The writer is active from the start and supplies the data.
  std::unique_ptr<Process> reader = startHost(
      dir, "reader",
      {"manager.modules.preload: ProbeReader.so", "manager.components.precreate: ProbeReader",
       "naming.enable: YES", "corba.nameservers: " + ns.address()});
  ASSERT_TRUE(waitUntilReachable(ns, kReader));
  ASSERT_TRUE(waitUntilReachable(ns, kWriter));
  auto ctl = [&](const std::vector<std::string>& args) { return rtmCtl(ns.address(), args); };

  EXPECT_EQ(ctl({"state", kReader}).out, "INACTIVE\n");
  EXPECT_EQ(ctl({"conf", kReader}).out, "read=1\nlabel=got\nfail=0\n");
  // The change is made while the reader is inactive and read back through a second command, so it
  // must be kept by the component and not by the tool.
  ASSERT_EQ(ctl({"conf", kReader, "label", "seen"}).status, 0);
  EXPECT_EQ(ctl({"conf", kReader, "label"}).out, "seen\n");
  ASSERT_EQ(ctl({"connect", "ProbeWriter0.out", "ProbeReader0.in"}).status, 0);

  // Data arriving while inactive waits in the buffer; activation applies
  // the changed configuration before the first onExecute.
  ASSERT_EQ(ctl({"activate", kReader}).status, 0);
  EXPECT_EQ(ctl({"state", kReader}).out, "ACTIVE\n");
  // Samples labelled "seen" show that the new value was in use; under the old label the wait would
  // find nothing.
  EXPECT_GE(waitForValue(*reader, 0, 0, "seen"), 0);

  // Setting `fail` drives the running component into ERROR. From there activate is refused, and
  // the way back leads through reset.
  ASSERT_EQ(ctl({"conf", kReader, "fail", "1"}).status, 0);
  ASSERT_TRUE(waitForState(ns, kReader, "ERROR"));
  EXPECT_EQ(ctl({"activate", kReader}).status, 1);
  // Cleared before the reset, since the component is activated again below and would otherwise run
  // into the same error.
  ASSERT_EQ(ctl({"conf", kReader, "fail", "0"}).status, 0);
  const CtlResult r = ctl({"reset", kReader});
  ASSERT_EQ(r.status, 0) << r.err;
  // A reset leads to INACTIVE and not straight back to ACTIVE, which is why a deactivate at this
  // point fails and a new activate succeeds.
  EXPECT_EQ(ctl({"state", kReader}).out, "INACTIVE\n");
  EXPECT_EQ(ctl({"deactivate", kReader}).status, 1);
  ASSERT_EQ(ctl({"activate", kReader}).status, 0);
  ASSERT_EQ(ctl({"deactivate", kReader}).status, 0);
  EXPECT_EQ(ctl({"state", kReader}).out, "INACTIVE\n");
}

}  // namespace
