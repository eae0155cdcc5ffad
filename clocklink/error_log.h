// The serial port's error log: a text file in the current directory, created
// anew for each report. A log that cannot be created swallows what is written
// to it, so a report goes on without it.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

class CErrorLog {
 public:
  // Empties or creates `fileName`; an existing symbolic link of that name is
  // never followed (the log is then skipped).
  explicit CErrorLog(const char* fileName);
  ~CErrorLog();  // closes the file
  CErrorLog(const CErrorLog&) = delete;
  CErrorLog& operator=(const CErrorLog&) = delete;

  std::ostream& Stream() { return m_stream; }

 private:
  std::unique_ptr<std::streambuf> m_file;  // null when the file could not be created
  std::ostream m_stream;
};
