#include "PendingRead.h"

#include <cerrno>

namespace cnoid {

PendingRead::~PendingRead() {
  cancel();
  if (ringOpen_) io_uring_queue_exit(&ring_);
}

bool PendingRead::ensureRing() {
  if (unavailable_) return false;
  if (ringOpen_) return true;
  // Room for the read and its cancellation.
  if (io_uring_queue_init(2, &ring_, 0) != 0) {
    unavailable_ = true;
    return false;
  }
  ringOpen_ = true;
  return true;
}

bool PendingRead::start(int fd, void* buffer, size_t size) {
  if (inFlight_ || size == 0 || !ensureRing()) return false;
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  if (!sqe) return false;
  // Offset -1: the descriptor's own position, as read() uses; a stream
  // has none.
  io_uring_prep_read(sqe, fd, buffer, static_cast<unsigned>(size), static_cast<__u64>(-1));
  io_uring_sqe_set_data64(sqe, kReadTag);
  if (io_uring_submit(&ring_) != 1) {
    unavailable_ = true;
    return false;
  }
  inFlight_ = true;
  return true;
}

void PendingRead::cancel() {
  if (!inFlight_) return;
  if (io_uring_sqe* sqe = io_uring_get_sqe(&ring_)) {
    io_uring_prep_cancel64(sqe, kReadTag, 0);
    io_uring_sqe_set_data64(sqe, kCancelTag);
    io_uring_submit(&ring_);
  }
  // The read's own completion, cancelled or not, is the kernel's word that
  // the buffer is free again.
  while (inFlight_) {
    io_uring_cqe* cqe = nullptr;
    const int rc = io_uring_wait_cqe(&ring_, &cqe);
    if (rc == -EINTR) continue;
    if (rc != 0) {
      // A ring that cannot be waited on is not used again.
      unavailable_ = true;
      inFlight_ = false;
      break;
    }
    if (cqe->user_data == kReadTag) inFlight_ = false;
    io_uring_cqe_seen(&ring_, cqe);
  }
}

}  // namespace cnoid
