// Makes every write past `bytes` into any file fail with EFBIG for as long
// as it lives: a full disk for one test, with no root and no mount. The
// signal the kernel sends on such a write is ignored meanwhile.
#ifndef TEST_SUPPORT_FILESIZELIMIT_H
#define TEST_SUPPORT_FILESIZELIMIT_H

#include <sys/resource.h>

#include <csignal>

namespace testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_savedHandler);
  }

 private:
  rlimit m_saved{};
  void (*m_savedHandler)(int) = SIG_DFL;
};

}  // namespace testsupport

#endif
