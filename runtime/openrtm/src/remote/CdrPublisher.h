// The sending end of one connection from an out-port to an InPortCdr of
// another process: puts encoded samples, synchronously in the writer's
// call (flush) or from a thread of its own (new: each write queues the
// sample for it; periodic: at push_rate, re-sending the newest sample).
//
// With new, write() never waits: a sample that finds the queue full is
// dropped and the write says so (a timeout, as the middleware reports a
// queue that had no room at once), and after the reader refused a sample
// for want of room, every write reports that until a put succeeds again.
// The thread sleeps on a condition variable while there is nothing to send.
// A write wakes it only if it sleeps, and a thread's burst of writes to
// sleeping publishers costs it one wake-up: while a thread it just woke has
// not yet run, the next ones are left to that one to wake (WakeRelay).
//
// With new and publisher.max_in_flight N > 1, N threads send, each taking
// the next sample by the push policy and putting it while the others'
// puts are still on their way, so a connection carries N samples per round
// trip. The samples are taken, numbered and announced (ON_BUFFER_READ,
// ON_SEND) in queue order, and their outcomes reported (the status later
// writes see, the delivery listeners, the log) in that same order; the
// reader drops one overtaken on the way (PutOrder.h). A thread whose put
// has returned records its outcome and goes back to sending: the thread
// that completes the oldest put not yet reported reports it and every
// recorded one after it, so a put held up (a lost segment waits for TCP's
// retransmission) holds up its report only, not the puts after it, up to
// kReportWindow puts. A sample the reader refused is not put again (later
// ones are already on their way): fifo and all keep none back. Each thread
// waits on the condition variable; a write wakes one if one waits.
#ifndef RTM_SRC_CDRPUBLISHER_H
#define RTM_SRC_CDRPUBLISHER_H

#include <rtm/Export.h>
#include <rtm/PortBase.h>
#include <rtm/detail/CdrSample.h>
#include <rtm/detail/ConnectorEvents.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <rtm/idl/DataPort.hh>
#include <string>
#include <thread>
#include <vector>

#include "PublisherSettings.h"

namespace RTC {

class Logger;
class WakeRelay;

class RTM_INTERNAL_EXPORT CdrPublisher : public SamplePublisher {
 public:
  // `onLost` runs once, on whichever thread finds the reader gone.
  // `events` hears of every sample: queued (but with flush), sent, and
  // what the reader answered.
  CdrPublisher(OpenRTM::InPortCdr_ptr sink, const PublisherSettings& settings,
               const std::string& description, Logger& logger, std::function<void()> onLost,
               const ConnectorEvents& events = ConnectorEvents());
  ~CdrPublisher();

  // Takes the sample's octets (swapping them with a spare buffer, so the
  // caller's vector comes back with capacity to reuse).
  WriteStatus publish(std::vector<unsigned char>& sample) override;
  // Flush puts the shared octets as they are; the others queue a copy.
  WriteStatus publishShared(const std::vector<unsigned char>& sample,
                            std::vector<unsigned char>& scratch) override;

  // The thread waits for a write and has none to look at (new only): what a
  // test that paces the reader waits for between its steps.
  bool idle();

 private:
  CdrPublisher(const CdrPublisher&) = delete;
  CdrPublisher& operator=(const CdrPublisher&) = delete;

  WriteStatus put(const std::vector<unsigned char>& sample);
  // put's call, without the lock that keeps puts one at a time; `unknown`
  // set when a failed put may still have been delivered.
  WriteStatus callPut(const std::vector<unsigned char>& sample, const char*& failure,
                      bool& unknown);
  // A put's outcome in the log and, when the reader is gone, in onLost.
  // `failure` null: the sample (of `size` octets) was too large to send.
  void noteOutcome(WriteStatus status, const char* failure, std::size_t size);
  bool pipelined() const { return m_settings.maxInFlight > 1; }
  // A sample over the size limit: warned of once, then refused in silence.
  WriteStatus refuseOversize(std::size_t size);
  // The reader's answer to one put and, when it fails, why; sets
  // m_outcomeUnknown when a failed put may still have been delivered.
  WriteStatus call(const OpenRTM::CdrData& data, const char*& failure, bool& unknown);
  // put() as the listeners hear of it.
  WriteStatus send(const std::vector<unsigned char>& sample);
  WriteStatus queue(std::vector<unsigned char>& sample);
  void run();
  void runNew(std::unique_lock<std::mutex>& lock);
  // One wake-up's sending, by the push policy; called and returns locked.
  void sendQueued(std::unique_lock<std::mutex>& lock);
  // Skip's part of it: every (skip_count + 1)-th sample written; the rest
  // are dropped.
  void sendSkipping(std::unique_lock<std::mutex>& lock);
  void runPeriodic(std::unique_lock<std::mutex>& lock);
  // One of max_in_flight sending threads.
  void runPipelined(std::unique_lock<std::mutex>& lock);
  // The next sample to put by the push policy, out of the queue; false if
  // none is due.
  bool takeNext(std::vector<unsigned char>& sample);
  // Pipelined, under m_mutex: a ticket may be taken (the reports lag the
  // sends by fewer than kReportWindow); the next one, with a slot for its
  // outcome.
  bool ticketFree() const;
  unsigned long takeTicket();
  bool wantsDelivery() const;
  // Records `ticket`'s outcome (taking the sample's octets if a listener
  // wants them) and, unless another thread is at it, reports every
  // outcome recorded from the reply turn on, in order; called and returns
  // locked.
  void complete(std::unique_lock<std::mutex>& lock, unsigned long ticket, WriteStatus status,
                const char* failure, std::vector<unsigned char>& sample);
  // Waits until `turn` (under m_mutex) reaches `ticket`.
  void awaitTurn(std::unique_lock<std::mutex>& lock, const unsigned long& turn,
                 unsigned long ticket);
  void passTurn(std::unique_lock<std::mutex>& lock, unsigned long& turn);
  void lost(const char* why);
  // The queue: a ring of up to queueLength buffers, grown as it fills.
  std::vector<unsigned char>& front() { return m_ring[m_head]; }
  void popFront();
  void pushBack(std::vector<unsigned char>& sample);

  OpenRTM::InPortCdr_var m_sink;
  PublisherSettings m_settings;
  std::string m_description;  // "Writer0.out -> Reader0.in"
  Logger& m_logger;
  std::function<void()> m_onLost;
  const ConnectorEvents m_events;
  std::atomic<bool> m_lost{false};
  bool m_failing = false;         // under m_putMutex: only the first failure of a run is logged
  bool m_oversizeWarned = false;  // under m_putMutex
  // The last put failed without the reader's answer (the call timed out):
  // it may have been taken, so it is not sent again.
  std::atomic<bool> m_outcomeUnknown{false};

  std::mutex m_putMutex;
  std::mutex m_mutex;  // the queue and the thread's state
  std::condition_variable m_wake;
  std::vector<std::vector<unsigned char> > m_ring;  // buffers kept for reuse
  std::size_t m_head = 0, m_count = 0;
  std::vector<unsigned char> m_newest;  // periodic: what is re-sent
  bool m_haveNewest = false;
  unsigned long m_skipped = 0;  // skip: samples since the last one sent
  bool m_stop = false;
  bool m_sleeping = false;  // the thread waits on m_wake: a write has to wake it
  bool m_woken = false;     // writes since the thread last looked at the queue
  // Under the relay's lock: waiting there for a thread to wake this one,
  // and how many threads are about to.
  friend class WakeRelay;
  CdrPublisher* m_relayNext = nullptr;
  bool m_relayed = false;
  int m_relayPins = 0;
  // The last put's outcome: a reader out of room makes writes report it.
  WriteStatus m_lastPut = WRITE_OK;
  std::thread m_thread;
  // Pipelined (max_in_flight > 1), under m_mutex: the sending threads, how
  // many wait for a sample, the next sample's number, and whose turn it is
  // to announce its sample and to report its outcome.
  std::vector<std::thread> m_senders;
  std::size_t m_waiting = 0;
  unsigned long m_nextTicket = 0, m_sendTurn = 0, m_replyTurn = 0;
  std::condition_variable m_turns;
  // The outcomes of tickets m_replyTurn on, ticket t at t % size (grown,
  // up to twice kReportWindow, while a put is held up); a thread reports
  // them, and the sample it reports waits in m_reported meanwhile.
  struct Completion {
    bool done = false;
    bool kept = false;  // `sample` holds the octets, for the listeners
    WriteStatus status = WRITE_OK;
    const char* failure = "";
    std::size_t size = 0;
    std::vector<unsigned char> sample;
  };
  Completion& slot(unsigned long ticket) { return m_done[ticket % m_done.size()]; }
  std::vector<Completion> m_done;
  bool m_reporting = false;
  std::vector<unsigned char> m_reported;
  // About a second of puts at 1 kHz: beyond it, a put held up (longer than
  // call_timeout, or with none) holds the sending threads up too.
  static constexpr unsigned long kReportWindow = 1024;
};

}  // namespace RTC

#endif
