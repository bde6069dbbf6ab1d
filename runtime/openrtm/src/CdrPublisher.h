// The sending end of one connection from an out-port to an InPortCdr of
// another process: puts encoded samples, synchronously in the writer's
// call (flush) or from a thread of its own (new: each write queues the
// sample for it; periodic: at push_rate, re-sending the newest sample).
//
// Waking a sleeping thread costs the writer a system call and, on another
// CPU, several microseconds. So with new, a writer that writes at a steady
// rate finds the thread awake: after each put the thread sleeps until
// shortly before the next sample is due (learned from the last intervals)
// and then watches the queue for a short while before it blocks.
#ifndef RTM_SRC_CDRPUBLISHER_H
#define RTM_SRC_CDRPUBLISHER_H

#include <rtm/PortBase.h>
#include <rtm/detail/CdrSample.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <rtm/idl/DataPort.hh>
#include <string>
#include <thread>
#include <vector>

#include "PublisherSettings.h"

namespace RTC {

class Logger;

class CdrPublisher : public SamplePublisher {
 public:
  // `onLost` runs once, on whichever thread finds the reader gone.
  CdrPublisher(OpenRTM::InPortCdr_ptr sink, const PublisherSettings& settings,
               const std::string& description, Logger& logger, std::function<void()> onLost);
  ~CdrPublisher();

  // Takes the sample's octets (swapping them with a spare buffer, so the
  // caller's vector comes back with capacity to reuse).
  WriteStatus publish(std::vector<unsigned char>& sample) override;

 private:
  CdrPublisher(const CdrPublisher&) = delete;
  CdrPublisher& operator=(const CdrPublisher&) = delete;

  WriteStatus put(std::vector<unsigned char>& sample);
  void run();
  void runNew(std::unique_lock<std::mutex>& lock);
  void runPeriodic(std::unique_lock<std::mutex>& lock);
  void lost(const char* why);

  OpenRTM::InPortCdr_var m_sink;
  PublisherSettings m_settings;
  std::string m_description;  // "Writer0.out -> Reader0.in"
  Logger& m_logger;
  std::function<void()> m_onLost;
  std::atomic<bool> m_lost{false};
  bool m_failing = false;  // under m_putMutex: only the first failure of a run is logged

  std::mutex m_putMutex;
  std::mutex m_mutex;  // the queue and the thread's state
  std::condition_variable m_wake;
  std::deque<std::vector<unsigned char> > m_queue;
  std::vector<std::vector<unsigned char> > m_spare;  // buffers to reuse
  std::vector<unsigned char> m_newest;               // periodic: what is re-sent
  bool m_haveNewest = false;
  unsigned long m_skipped = 0;
  bool m_stop = false;
  // new: the thread is blocked on m_wake (a write has to wake it), else it
  // is about to look at the queue or watching it, and a write only queues.
  std::atomic<bool> m_sleeping{false};
  std::atomic<std::size_t> m_queued{0};  // m_queue.size(), for watching without the lock
  std::thread m_thread;
};

}  // namespace RTC

#endif
