// One read kept waiting in the kernel (io_uring), so that a reader that
// looks for input every cycle costs no system call while none has come.
// The kernel completes the read when data arrives and the reader collects
// the result from shared memory. Where io_uring is missing or refused (an
// old kernel, a container's seccomp profile), `start` says so and the
// caller reads as before.
#ifndef CNOID_PENDINGREAD_H
#define CNOID_PENDINGREAD_H

#include <liburing.h>
#include <sys/types.h>

#include <cstddef>

namespace cnoid {

class PendingRead {
 public:
  PendingRead() = default;
  ~PendingRead();
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;

  // Queues a read of up to `size` bytes of `fd` into `buffer`. Neither may
  // be touched until `take` returns true or `cancel` returns. False when
  // the kernel cannot do it; the caller then reads itself.
  bool start(int fd, void* buffer, size_t size);

  bool inFlight() const { return inFlight_; }
  // In flight and not completed, as take() would find. Most cycles nothing
  // has come: the ring's own words say so, as the library's peek would after
  // an out-of-line call, unless the kernel still has completions to post
  // (an overflow, task work).
  bool waiting() const {
    return inFlight_ && io_uring_cq_ready(&ring_) == 0 &&
           (IO_URING_READ_ONCE(*ring_.sq.kflags) & (IORING_SQ_CQ_OVERFLOW | IORING_SQ_TASKRUN)) ==
               0;
  }

  // True once the read has completed; `result` is what read() would have
  // returned, or minus the error number.
  bool take(ssize_t& result) {
    if (waiting()) return false;
    io_uring_cqe* cqe = nullptr;
    while (inFlight_ && io_uring_peek_cqe(&ring_, &cqe) == 0) {
      // A cancellation's own answer may come after the read it withdrew.
      const bool isRead = cqe->user_data == kReadTag;
      if (isRead) result = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      if (isRead) {
        inFlight_ = false;
        return true;
      }
    }
    return false;
  }

  // Withdraws a read in flight and waits until the kernel has let go of
  // its buffer. Whatever it had read by then is lost, so call it only
  // when the descriptor is being given up.
  void cancel();

 private:
  static constexpr __u64 kReadTag = 1;
  static constexpr __u64 kCancelTag = 2;

  bool ensureRing();

  io_uring ring_{};
  bool ringOpen_ = false;
  bool unavailable_ = false;
  bool inFlight_ = false;
};

}  // namespace cnoid

#endif
