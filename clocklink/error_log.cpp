#include "clocklink/error_log.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

// The log lands in whatever directory the program was started from, often one
// that others can write to: a symbolic link planted under its name must not
// turn the report into a write to the link's target.
CErrorLog::CErrorLog(const char* fileName) : m_stream(nullptr) {
  const int fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  // The buffer owns the descriptor from here on and closes it.
  m_file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
  m_stream.rdbuf(m_file.get());
}

CErrorLog::~CErrorLog() {
  m_stream.flush();
  m_stream.rdbuf(nullptr);
}
