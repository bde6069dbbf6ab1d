// A fresh directory for one test, under $TMPDIR (else /tmp), removed with
// everything in it when the test ends, so tests run side by side.
#ifndef TEST_SUPPORT_SCRATCHDIR_H
#define TEST_SUPPORT_SCRATCHDIR_H

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "arm-test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch directory at " + pattern);
    m_path = buffer.data();
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

  // A file of that name holding text; its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::string path = file(name);
    std::ofstream out(path);
    if (!(out << text)) throw std::runtime_error("cannot write " + path);
    return path;
  }

  // A FIFO of that name inside the directory.
  std::string fifo(const std::string& name) const {
    std::string path = file(name);
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make FIFO " + path);
    return path;
  }

 private:
  std::string m_path;
};

}  // namespace testsupport

#endif
