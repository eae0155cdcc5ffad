// A stand-in for gpsd: a TCP listener on 127.0.0.1 (a free port) that greets
// as gpsd does, takes the client's request (?WATCH or ?DEVICES), answers with
// its devices, and then serves scripted lines: recorded JSON, gpsd's quirks,
// or faults gpsd itself would not make. Stamps in the scripts are built from
// the time the test runs (StampsFrom), never fixed seconds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace standin {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

struct Script {
  bool greet = true;  // false: takes the connection and says nothing
  std::string version = R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})";
  std::vector<std::string> devices{"/dev/ttyACM0"};
  std::string devicesLine;  // sent as it is instead of one made from `devices`
  std::vector<std::string> lines;  // served after the answer to the request
  bool closeAfter = false;         // close the connection once they are sent
};

inline std::string DevicesLine(const std::vector<std::string>& paths) {
  std::string line = R"({"class":"DEVICES","devices":[)";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    line += (i ? "," : "") + std::string(R"({"class":"DEVICE","path":")") + paths[i] +
            R"(","driver":"NMEA0183","activated":"2026-01-01T00:00:00.000Z","flags":1,"native":0,"bps":38400,"parity":"N","stopbits":1,"cycle":1.00})";
  }
  return line + "]}";
}

class Daemon {
 public:
  // On `port`, or a free one when 0; throws when it cannot listen there.
  explicit Daemon(Script script, std::uint16_t port = 0) : m_script(std::move(script)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (m_listener >= 0) ::close(m_listener);
      throw std::runtime_error("the stand-in daemon cannot listen");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~Daemon() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  std::uint16_t Port() const { return m_port; }
  std::string Name() const { return "gpsd://127.0.0.1:" + std::to_string(m_port); }
  // The requests the clients sent, in order.
  std::vector<std::string> Requests() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  bool Readable(int fd) {
    while (!m_stop) {
      pollfd watch{fd, POLLIN, 0};
      if (::poll(&watch, 1, 20) > 0) return true;
    }
    return false;
  }
  void SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  void Serve() {
    while (Readable(m_listener)) {
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Talk(fd);
      ::close(fd);
    }
  }
  void Talk(int fd) {
    if (!m_script.greet) {
      while (Readable(fd)) {
        char sink[256];
        if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
      }
      return;
    }
    SendAll(fd, m_script.version + "\r\n");
    std::string request;
    while (request.find('\n') == std::string::npos) {
      if (!Readable(fd)) return;
      char chunk[256];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    request.erase(request.find('\n'));
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(request);
    }
    // As gpsd does, a device it does not have is refused, and nothing more said.
    const std::size_t named = request.find("\"device\":\"");
    if (named != std::string::npos) {
      const std::size_t start = named + 10;
      const std::string device = request.substr(start, request.find('"', start) - start);
      bool known = false;
      for (const std::string& path : m_script.devices) known = known || path == device;
      if (!known) {
        SendAll(fd, R"({"class":"ERROR","message":"No such device as )" + device + "\"}\r\n");
        request.clear();
        while (request.find('\n') == std::string::npos) {
          if (!Readable(fd)) return;
          char chunk[256];
          const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) return;
          request.append(chunk, static_cast<std::size_t>(n));
        }
        request.erase(request.find('\n'));
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
      }
    }
    std::string out = (m_script.devicesLine.empty() ? DevicesLine(m_script.devices) : m_script.devicesLine) + "\r\n";
    if (request.rfind("?WATCH", 0) == 0) {
      out += R"({"class":"WATCH","enable":true,"json":true,"nmea":false,"raw":0,"scaled":false,"timing":false,"split24":false,"pps":true})";
      out += "\r\n";
    }
    for (const std::string& line : m_script.lines) out += line + "\r\n";
    SendAll(fd, out);
    if (m_script.closeAfter) return;
    // Then silent, as a daemon whose receiver says nothing more, until the
    // client leaves or the test ends.
    while (Readable(fd)) {
      char sink[256];
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
  }

  Script m_script;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

// Builds a receiver's seconds as gpsd reports them, from the time the test
// runs: second k is the whole second `first` + k (a few seconds ago), the
// computer's clock `offsetNs` behind the GPS time (positive: behind). A
// receiver whose date is wrong names each second `namedShift` seconds away.
class Seconds {
 public:
  explicit Seconds(std::int64_t offsetNs, std::int64_t namedShift = 0) : m_offsetNs(offsetNs), m_shift(namedShift) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    m_first = std::int64_t{now.tv_sec} - 12;
  }
  std::int64_t RealSec(int k) const { return m_first + k + m_shift; }
  // The system clock when GPS second k began, plus `afterNs`.
  std::int64_t ClockNs(int k, std::int64_t afterNs) const {
    return (m_first + k) * kNsPerSecond - m_offsetNs + afterNs;
  }

  static std::string Tpv(int mode, bool withTime, const std::string& device = "/dev/ttyACM0") {
    std::string line = R"({"class":"TPV","device":")" + device + R"(","mode":)" + std::to_string(mode);
    if (withTime) line += R"(,"time":"2026-12-18T09:00:00.000Z","ept":0.005,"lat":51.5,"lon":-0.1)";
    return line + "}";
  }
  // TOFF of second k, stamped `afterNs` after the second began.
  std::string Toff(int k, std::int64_t afterNs, const std::string& device = "/dev/ttyACM0") const {
    return Stamp("TOFF", device, RealSec(k), ClockNs(k, afterNs), "-1");
  }
  // PPS of the edge that began second k, stamped `afterNs` after it; `label`
  // moves the second gpsd names (its guess from an earlier fix).
  std::string Pps(int k, std::int64_t afterNs, int label = 0, const std::string& device = "/dev/ttyACM0") const {
    return Stamp("PPS", device, RealSec(k + label), ClockNs(k, afterNs), "-20");
  }
  // One cycle as gpsd sends it with a fix: the pulse's edge, the sentences'
  // stamp, then the fix.
  std::vector<std::string> Cycle(int k, std::int64_t toffAfterNs, bool pps, std::int64_t ppsAfterNs = 0) const {
    std::vector<std::string> lines;
    if (pps) lines.push_back(Pps(k, ppsAfterNs));
    lines.push_back(Toff(k, toffAfterNs));
    lines.push_back(Tpv(3, true));
    return lines;
  }

 private:
  static std::string Stamp(const char* kind, const std::string& device, std::int64_t realSec, std::int64_t clockNs,
                           const char* precision) {
    const std::int64_t sec = clockNs / kNsPerSecond - (clockNs % kNsPerSecond < 0 ? 1 : 0);
    const std::int64_t nsec = clockNs - sec * kNsPerSecond;
    return std::string(R"({"class":")") + kind + R"(","device":")" + device + R"(","real_sec":)" +
           std::to_string(realSec) + R"(,"real_nsec":0,"clock_sec":)" + std::to_string(sec) +
           R"(,"clock_nsec":)" + std::to_string(nsec) + R"(,"precision":)" + precision + "}";
  }

  std::int64_t m_offsetNs;
  std::int64_t m_shift;
  std::int64_t m_first;
};

}  // namespace standin
