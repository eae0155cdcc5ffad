// A report file written through a stream, in the manner of an output file
// stream opened with truncation, with differences that matter for a file in
// whatever directory the program was started from:
// - the report goes to a temporary file beside it, which replaces the file
//   when the report is over, so that the file always holds one whole report,
//   even when two copies of the program report at once;
// - a symbolic link planted under its name is never followed, and anything
//   but a regular file there (a FIFO that nobody reads) is left alone.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace platform {

class LogFile {
 public:
  // Starts the report for `fileName`. When it cannot be written the stream
  // swallows what is written to it, so a report goes on without its file.
  explicit LogFile(const char* fileName);
  // Ends the report: the file is replaced by what was written, if all of it was.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::ostream& Stream() { return m_stream; }
  bool IsOpen() const { return m_file != nullptr; }

 private:
  std::unique_ptr<std::streambuf> m_file;  // null when the file cannot be written
  std::ostream m_stream;
  std::string m_target;
  std::string m_temp;
};

}  // namespace platform
