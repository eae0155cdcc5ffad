// The helper's own connection to the system log. syslog(3) cannot say whether
// a record arrived, and the helper must not change the clock unrecorded: this
// one is opened before anything is asked of the clock and says for each record
// whether the log took it.
#pragma once

#include <string>

namespace settime {

class SystemLog {
 public:
  // Connects to the local log socket (datagram, else stream); a failure is
  // kept and given back by every Send.
  static SystemLog Open(const char* path = "/dev/log");

  SystemLog(SystemLog&& other) noexcept;
  SystemLog& operator=(SystemLog&&) = delete;
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;
  ~SystemLog();

  // One record in the private authorisation log, tagged horalink-settime and
  // the process id. 0 once the log has taken it whole, else an errno value.
  int Send(int priority, const std::string& message);

 private:
  SystemLog(int fd, bool stream, int openError) : fd_(fd), stream_(stream), openError_(openError) {}
  int fd_ = -1;
  bool stream_ = false;
  int openError_ = 0;
};

}  // namespace settime
