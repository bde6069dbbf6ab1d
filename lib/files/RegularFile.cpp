/*
 * Opens output so that the old file survives until the new one is whole, and checks that an input
 * is a regular file. An output passes through open(), writes to the stream, then commit() or
 * abandon(). Between those calls the object owns both the stream and the temporary name, and an
 * empty name means there is nothing to unlink. The destructor abandons whatever was not committed.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace armfiles {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A link is replaced by what it points to: the file it names is the one
// the user meant to write.
std::string resolvedTarget(const std::string& path) {
  // lstat, because stat would follow the link and never report one. Without this step the rename
  // in commit() would replace the link itself and leave the file behind it unchanged.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Tells apart the temporaries of one process; the process id in the name tells apart those of
// different processes.
std::atomic<unsigned> g_serial{0};

}  // namespace

bool isRegularFile(const std::string& path, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": " + kindOf(st.st_mode) + ", not a regular file";
    return false;
  }
  return true;
}

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::open(const std::string& path, std::string& error) {
  // Drops an output still in the making, so one object can be reused without leaking its stream or
  // temporary.
  abandon();
  const std::string target = resolvedTarget(path);
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    error = path + ": " + kindOf(st.st_mode) + ", not a regular file (left as it is)";
    return false;
  }
  // The directory keeps its slash: "out/a.txt" gives "out/" and "a.txt", hence
  // "out/.a.txt.PID.N.tmp". The temporary must share the target's directory because rename does
  // not work across file systems.
  const std::size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary_ = dir + "." + base + "." + std::to_string(getpid()) + "." +
                 std::to_string(g_serial++) + ".tmp";
    // 0666 and the umask, as any file the program would create.
    fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes a taken name fail with EEXIST, which is worth another serial number; other
    // errors would only repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = path + ": cannot create a file beside it: " + std::strerror(errno);
    temporary_.clear();
    return false;
  }
  if (exists) (void)fchmod(fd, st.st_mode & 07777);  // the replaced file's permissions
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  path_ = target;
  return true;
}

bool ReplacingFile::commit(std::string& error) {
  if (file_ == nullptr) return true;
  int failure = 0;
  if (std::ferror(file_)) failure = errno ? errno : EIO;
  if (std::fflush(file_) != 0 && failure == 0) failure = errno ? errno : EIO;
  // Synced before the rename, so the new name does not reach the disk ahead of its data. EINVAL
  // means the file cannot be synced and is tolerated.
  if (failure == 0 && fsync(fileno(file_)) != 0 && errno != EINVAL) failure = errno;
  // Closed even after a failure, to release the stream; the first error is the one reported.
  if (std::fclose(file_) != 0 && failure == 0) failure = errno ? errno : EIO;
  file_ = nullptr;
  if (failure == 0 && std::rename(temporary_.c_str(), path_.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    error = std::string(std::strerror(failure)) + " (what was there is left as it was)";
    return false;
  }
  temporary_.clear();
  return true;
}

void ReplacingFile::abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace armfiles
