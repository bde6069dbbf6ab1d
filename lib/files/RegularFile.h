// Files the programs open by name. An input must be a regular file: a FIFO
// would block its open or its read until a writer comes, and a directory
// or a device is no input. An output is written beside its path and
// renamed into place only when it is complete, so a write that fails (a
// full disk) never removes or truncates what was there; what is there must
// be a regular file, or nothing.
#ifndef ARM_FILES_REGULARFILE_H
#define ARM_FILES_REGULARFILE_H

#include <cstdio>
#include <string>

namespace armfiles {

// True when `path` names a regular file (following links); false with
// "PATH: why" in `error` (missing, a FIFO, a directory, ...), without
// blocking on a FIFO.
bool isRegularFile(const std::string& path, std::string& error);

// An output file in the making. open() creates a temporary file in the
// target's directory; commit() flushes it and renames it over the target;
// a file that is never committed is removed, and the target stays as it
// was.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // False with "PATH: why" when the target exists but is not a regular file
  // (a device, a FIFO, a directory: renaming over it would replace it), or
  // the temporary file cannot be made.
  bool open(const std::string& path, std::string& error);
  std::FILE* stream() const { return file_; }
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // Closes and renames; false with why (the write that failed, as the
  // system reported it, without the path) when the file could not be
  // completed, which leaves the target as it was.
  bool commit(std::string& error);
  // Closes and removes the temporary file.
  void abandon();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;       // the target
  std::string temporary_;  // beside it
};

}  // namespace armfiles

#endif
