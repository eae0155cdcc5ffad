// A report file written through a stream, in the manner of an output file
// stream opened with truncation, with two differences that matter for a file
// in whatever directory the program was started from: a symbolic link planted
// under its name is never followed, and anything but a regular file (a FIFO
// that nobody reads) is skipped instead of blocking the program.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

namespace platform {

class LogFile {
 public:
  // Empties or creates `fileName`. When that is refused the stream swallows
  // what is written to it, so a report goes on without its file.
  explicit LogFile(const char* fileName);
  ~LogFile();  // closes the file
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::ostream& Stream() { return m_stream; }
  bool IsOpen() const { return m_file != nullptr; }

 private:
  std::unique_ptr<std::streambuf> m_file;  // null when the file could not be created
  std::ostream m_stream;
};

}  // namespace platform
