#include "win32/log_file.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

LogFile::LogFile(const char* fileName) : m_stream(nullptr) {
  // O_NONBLOCK only for the open: a FIFO without a reader then fails at once.
  const int fd =
      ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return;
  }
  // The buffer owns the descriptor from here on and closes it.
  m_file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
  m_stream.rdbuf(m_file.get());
}

LogFile::~LogFile() {
  m_stream.flush();
  m_stream.rdbuf(nullptr);
}

}  // namespace platform
