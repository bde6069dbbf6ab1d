// Connector listeners and connector data listeners on real connections:
// EventProbe's writer and reader print every event their ports hear, in
// one process or in two, and the tests read the order off their output.
#include <gtest/gtest.h>
#include <rtm/DataPortStatus.h>
#include <signal.h>

#include <algorithm>
#include <sstream>

#include "RemoteTestSupport.h"
#include "WaitUntil.h"

using namespace remotetest;

namespace {

// Rows fill these fields by position, so a new field goes at the end or into each row. Rows with a
// process for each side leave `both` empty, since two separate outputs have no common order to
// compare.
struct ListenerCase {
  const char* name;
  bool inProcess;
  bool pull;                            // the reader is EventPuller, which reads once a cycle
  std::vector<std::string> properties;  // for rtm-ctl connect
  // Every event of one sample, in order, on each side.
  std::vector<std::string> writer, reader;
  // In process, both sides' events of one sample in the order they happen.
  std::vector<std::string> both;
};
const std::vector<std::string> kPullWriter{"ON_BUFFER_READ", "ON_SEND"};
// GoogleTest finds this by argument-dependent lookup, so it must stay in ListenerCase's namespace;
// without it a failing case is shown as raw bytes.
void PrintTo(const ListenerCase& c, std::ostream* os) { *os << c.name; }

// With flush the writer is expected to hear nothing of a buffer; with new each sample goes into a
// buffer and out again before it is sent, which puts two more events in front.
const std::vector<std::string> kFlushWriter{"ON_SEND", "ON_RECEIVED"};
const std::vector<std::string> kNewWriter{"ON_BUFFER_WRITE", "ON_BUFFER_READ", "ON_SEND",
                                          "ON_RECEIVED"};
const std::vector<std::string> kReader{"ON_RECEIVED", "ON_BUFFER_WRITE"};

// "<side> <EVENT> <value>" lines of `side` about sample `value`, as
// "EVENT" (or "side EVENT" when `withSide`), in order.
std::vector<std::string> eventsOf(const std::vector<std::string>& lines, const std::string& side,
                                  long value, bool withSide = false) {
  // Lines of fewer than three words, such as "read 5", and those whose second word is no event are
  // passed over. The value is compared as text and whole, so 5 does not match 50. An empty `side`
  // takes both sides' lines.
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string who, event, rest;
    if (!(in >> who >> event >> rest) || event.compare(0, 3, "ON_") != 0) continue;
    if ((side.empty() || who == side) && rest == std::to_string(value))
      events.push_back(withSide ? who + " " + event : event);
  }
  return events;
}

// Index of the first line at or after `from` that starts with `prefix`.
long waitForPrefix(Process& process, const std::string& prefix, std::size_t from = 0) {
  // Callers take a negative index to mean that no such line came. Only the start of a line is
  // compared, so "wrote 4" also fits "wrote 40".
  return process.waitForLine(
      [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; }, from);
}

// A line with another first word gives -1, which is below the sample numbers looked for, so a
// predicate can call this on lines of every kind.
long numberAfter(const std::string& line, const std::string& word) {
  std::istringstream in(line);
  std::string first;
  long value = -1;
  in >> first >> value;
  return first == word ? value : -1;
}

// One or two rtm-host processes hold an EventWriter and a reader, and reader() hides from the test
// which it is. GoogleTest builds the fixture anew for each case, so no connection or output
// carries over.
class Listeners : public ::testing::TestWithParam<ListenerCase> {
 protected:
  void SetUp() override {
    const std::vector<std::string> common{"manager.modules.preload: EventProbe.so",
                                          "naming.enable: YES",
                                          "corba.nameservers: " + ns.address()};
    auto host = [&](const std::string& name, const std::string& components) {
      std::vector<std::string> lines = common;
      lines.push_back("manager.components.precreate: " + components);
      std::string active = components;
      // Preactivation wants instance names, so each type gets a "0": "EventReader, EventWriter"
      // has its comma at 11, the insertion moves it to 12, and the search goes on from 13. Going
      // on from at + 1 would find the same comma again without end. The last name has no comma
      // after it and gets its "0" below.
      for (std::size_t at = active.find(','); at != std::string::npos;
           at = active.find(',', at + 2))
        active.insert(at, "0");
      lines.push_back("manager.components.preactivation: " + active + "0");
      return startHost(dir, name, lines);
    };
    const std::string type = GetParam().pull ? "EventPuller" : "EventReader";
    readerName = type + "0";
    if (GetParam().inProcess) {
      writerHost = host("both", type + ", EventWriter");
    } else {
      writerHost = host("writer", "EventWriter");
      readerHost = host("reader", type);
    }
    // A fatal failure in SetUp skips the test body, so no test goes on to connect components that
    // did not become active.
    ASSERT_TRUE(waitForState(ns, "EventWriter0", "ACTIVE")) << writerHost->errors();
    ASSERT_TRUE(waitForState(ns, readerName, "ACTIVE")) << reader().errors();
  }
  std::string readerName;
  // In process there is no readerHost and the writer's host stands in, so its lines hold the
  // output of both sides.
  Process& reader() { return readerHost ? *readerHost : *writerHost; }

  // Members are destroyed from last to first, so the hosts go before the directory and the name
  // server they were given.
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> writerHost, readerHost;
};

TEST_P(Listeners, FireInTheMiddlewaresOrderFromConnectToDisconnect) {
  const ListenerCase& c = GetParam();
  // The writer's port is named first and the reader's second; the order of the disconnect events
  // checked below depends on these places in the connector.
  std::vector<std::string> args{"connect", "EventWriter0.out", readerName + ".in"};
  args.insert(args.end(), c.properties.begin(), c.properties.end());
  const CtlResult connected = rtmCtl(ns.address(), args);
  ASSERT_EQ(connected.status, 0) << connected.err;

  // A sample read well after the connection, once both sides have told all of it.
  const long firstRead = waitForPrefix(reader(), "read ");
  ASSERT_GE(firstRead, 0) << reader().errors();
  const long first = numberAfter(reader().lines()[firstRead], "read");
  // If the first sample read was 3, this waits for 5 or a later one. The test is >= because the
  // reader may miss a number, and the number really read is taken from the line found.
  const long later = reader().waitForLine(
      [&](const std::string& line) { return numberAfter(line, "read") >= first + 2; });
  ASSERT_GE(later, 0);
  const long value = numberAfter(reader().lines()[later], "read");
  // The reader can print its read before the writer has printed its last event: with push, the
  // writer's ON_RECEIVED comes after the reader's events. Without this wait the lines copied next
  // could lack it.
  ASSERT_GE(waitForPrefix(*writerHost, "writer " + c.writer.back() + " " + std::to_string(value)),
            0);

  const std::vector<std::string> writerLines = writerHost->lines();
  const std::vector<std::string> readerLines = reader().lines();
  // Whole lists are compared, so an event that is missing, doubled or out of order fails as well
  // as a wrong one.
  EXPECT_EQ(eventsOf(writerLines, "writer", value), c.writer);
  EXPECT_EQ(eventsOf(readerLines, "reader", value), c.reader);
  if (c.inProcess) {
    EXPECT_EQ(eventsOf(writerLines, "", value, true), c.both);
  }
  // Its receipt is heard before the sample enters the buffer, so before it is read.
  const auto received = std::find(readerLines.begin(), readerLines.end(),
                                  "reader ON_RECEIVED " + std::to_string(value));
  const auto read =
      std::find(readerLines.begin(), readerLines.end(), "read " + std::to_string(value));
  // Both iterators point into the one copy taken above. A receipt that was never printed gives
  // end(), which is before nothing, so the check fails then too.
  EXPECT_LT(received, read);
  // Each side heard of the connection once, before any sample; the reader,
  // which makes its side of the connection first, first.
  const auto connectLine = [](const std::vector<std::string>& lines, const std::string& side) {
    // 11 is the length of " ON_CONNECT" with its leading space; what follows on the line is
    // ignored.
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.compare(0, side.size() + 11, side + " ON_CONNECT") == 0;
    });
  };
  ASSERT_NE(connectLine(writerLines, "writer"), writerLines.end());
  ASSERT_NE(connectLine(readerLines, "reader"), readerLines.end());
  // (Over pull the writer makes its side first.)
  if (c.inProcess) {
    // Both searches go through the writer host's lines, which in process hold both sides. With
    // push the comparison must be true, with pull false.
    EXPECT_EQ(connectLine(writerLines, "reader") < connectLine(writerLines, "writer"), !c.pull);
  }

  // The marks are taken before the disconnect, so that the waits below see only lines printed
  // after this point.
  const std::size_t writerMark = writerHost->lines().size();
  const std::size_t readerMark = reader().lines().size();
  const CtlResult gone =
      rtmCtl(ns.address(), {"disconnect", "EventWriter0.out", readerName + ".in"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  const long writerGone = waitForPrefix(*writerHost, "writer ON_DISCONNECT", writerMark);
  const long readerGone = waitForPrefix(reader(), "reader ON_DISCONNECT", readerMark);
  ASSERT_GE(writerGone, 0);
  ASSERT_GE(readerGone, 0);
  if (c.inProcess) {
    EXPECT_LT(readerGone, writerGone);  // the later port in the connector first
  }
  // With no connection, a write fires nothing.
  const long unconnected = waitForPrefix(*writerHost, "wrote ", writerGone);
  ASSERT_GE(unconnected, 0);
  // The write numbered `next` may have begun while the connection was going, so the one after it
  // is judged. If `next` is 40, sample 41 is checked once "wrote 42" is out, when any event of 41
  // would have been printed.
  const long next = numberAfter(writerHost->lines()[unconnected], "wrote");
  ASSERT_GE(waitForPrefix(*writerHost, "wrote " + std::to_string(next + 2)), 0);
  EXPECT_TRUE(eventsOf(writerHost->lines(), "writer", next + 1).empty());
}

// In process, push shows the reader's two events inside the writer's send, before the writer's own
// ON_RECEIVED; pull shows them after both of the writer's. The last argument turns each row's name
// into the test's suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ports, Listeners,
    ::testing::Values(ListenerCase{"InProcessFlush",
                                   true,
                                   false,
                                   {"subscription_type=flush"},
                                   kFlushWriter,
                                   kReader,
                                   {"writer ON_SEND", "reader ON_RECEIVED",
                                    "reader ON_BUFFER_WRITE", "writer ON_RECEIVED"}},
                      ListenerCase{
                          "InProcessNew",
                          true,
                          false,
                          {"subscription_type=new"},
                          kNewWriter,
                          kReader,
                          {"writer ON_BUFFER_WRITE", "writer ON_BUFFER_READ", "writer ON_SEND",
                           "reader ON_RECEIVED", "reader ON_BUFFER_WRITE", "writer ON_RECEIVED"}},
                      ListenerCase{"AcrossProcessesFlush",
                                   false,
                                   false,
                                   {"subscription_type=flush"},
                                   kFlushWriter,
                                   kReader,
                                   {}},
                      // Pull: each sample read once, so that its events come once.
                      ListenerCase{"InProcessPull",
                                   true,
                                   true,
                                   {"dataflow_type=pull", "buffer.read.empty_policy=do_nothing"},
                                   kPullWriter,
                                   kReader,
                                   {"writer ON_BUFFER_READ", "writer ON_SEND", "reader ON_RECEIVED",
                                    "reader ON_BUFFER_WRITE"}},
                      ListenerCase{"AcrossProcessesPull",
                                   false,
                                   true,
                                   {"dataflow_type=pull", "buffer.read.empty_policy=do_nothing"},
                                   kPullWriter,
                                   kReader,
                                   {}},
                      ListenerCase{"AcrossProcessesNewBigEndian",
                                   false,
                                   false,
                                   {"subscription_type=new", "serializer.cdr.endian=big"},
                                   kNewWriter,
                                   kReader,
                                   {}}),
    [](const ::testing::TestParamInfo<ListenerCase>& info) { return info.param.name; });

TEST(PullAcrossProcesses, AWriterGoneFailsEachReadUntilTheConnectionIsDroppedOnAProfileRead) {
  NameServer ns;
  TempDir dir;
  auto host = [&](const std::string& name, const std::string& type) {
    return startHost(
        dir, name,
        {"manager.modules.preload: EventProbe.so", "manager.components.precreate: " + type,
         "manager.components.preactivation: " + type + "0", "naming.enable: YES",
         "corba.nameservers: " + ns.address()});
  };
  std::unique_ptr<Process> writer = host("writer", "EventWriter");
  std::unique_ptr<Process> reader = host("reader", "EventPuller");
  ASSERT_TRUE(waitForState(ns, "EventWriter0", "ACTIVE")) << writer->errors();
  ASSERT_TRUE(waitForState(ns, "EventPuller0", "ACTIVE")) << reader->errors();
  const CtlResult r = rtmCtl(
      ns.address(), {"connect", "EventWriter0.out", "EventPuller0.in", "dataflow_type=pull"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A sample must have arrived before the writer is killed, or the failure seen later could come
  // from a connection that never worked.
  ASSERT_GE(waitForPrefix(*reader, "read "), 0) << reader->errors();
  // SIGKILL cannot be caught, so the writer has no chance to disconnect and the reader's side is
  // left with a connection to nobody.
  writer->signal(SIGKILL);
  ASSERT_NE(writer->wait(), -1);
  // Each read fails with CONNECTION_LOST; the connection stays until a
  // client reads the port's profile, which finds its peer gone.
  const std::string lost =
      "read failed " + std::to_string(static_cast<int>(RTC::DataPortStatus::CONNECTION_LOST));
  ASSERT_GE(waitForPrefix(*reader, lost), 0) << reader->errors();
  // Each poll is itself the profile read that lets the reader's port find its peer gone. The
  // result of the wait is not used: after a timeout the check below fails.
  testsupport::waitUntil(
      [&] {
        const CtlResult ports = rtmCtl(ns.address(), {"ports", "EventPuller0"});
        return ports.out.find("connections=0") != std::string::npos;
      },
      std::chrono::seconds(60));
  EXPECT_NE(rtmCtl(ns.address(), {"ports", "EventPuller0"}).out.find("connections=0"),
            std::string::npos);
}

}  // namespace
