// Giving up capabilities, in a child that first takes on what an installed
// program could have been started with (the tests run as root, without the
// right to set the clock); what counts is what the kernel then reports in
// /proc/self/status, not what the call returned. No new privileges either:
// no_new_privs is set whatever the process held.
#include "win32/capabilities.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

namespace {

using Sets = std::map<std::string, unsigned long long>;

// CapInh, CapPrm, CapEff, CapBnd, CapAmb and NoNewPrivs as the kernel shows
// them (NoNewPrivs is decimal, 0 or 1, which reads the same in hexadecimal).
Sets CapabilityLines() {
  Sets sets;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Cap") && !line.starts_with("NoNewPrivs:")) continue;
    const auto colon = line.find(':');
    sets[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 1, nullptr, 16);
  }
  return sets;
}

bool ChangeSets(void (*change)(__user_cap_data_struct*)) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  change(data);
  return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr __u32 Bit(int cap) { return __u32{1} << (cap % 32); }

// Root's rights with one passed on to every program it runs: in the
// inheritable set, and raised into the ambient set.
bool RootPassingARightOn() {
  static_assert(CAP_NET_BIND_SERVICE < 32);
  return ChangeSets([](__user_cap_data_struct* data) { data[0].inheritable |= Bit(CAP_NET_BIND_SERVICE); }) &&
         ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) == 0;
}

// Root's rights but the one that shrinks the bounding set.
bool RootWithoutSetpcap() {
  static_assert(CAP_SETPCAP < 32);
  return ChangeSets([](__user_cap_data_struct* data) {
    data[0].effective &= ~Bit(CAP_SETPCAP);
    data[0].permitted &= ~Bit(CAP_SETPCAP);
  });
}

// A user's process, which the kernel gave no capability.
bool Nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0; }

struct GiveUpCase {
  const char* label;
  bool (*start)();
  bool boundingEmptied;  // else kept as it was
};

void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.label; }

class GiveUpCapabilities : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(GiveUpCapabilities, LeavesEverySetEmpty) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start from capabilities";
  const GiveUpCase& c = GetParam();
  EXPECT_EXIT(
      {
        if (!c.start()) {
          std::fprintf(stderr, "could not take on the starting rights: %s\n", std::strerror(errno));
          std::_Exit(2);
        }
        const Sets before = CapabilityLines();
        const int err = platform::GiveUpCapabilities();
        Sets after = CapabilityLines();
        const char* bounding = after["CapBnd"] == 0                   ? "emptied"
                               : after["CapBnd"] == before.at("CapBnd") ? "kept"
                                                                        : "changed";
        std::fprintf(stderr,
                     "returned %d; CapInh %llx CapPrm %llx CapEff %llx CapAmb %llx; bounding set %s; "
                     "NoNewPrivs %llx then %llx\n",
                     err, after["CapInh"], after["CapPrm"], after["CapEff"], after["CapAmb"], bounding,
                     before.at("NoNewPrivs"), after["NoNewPrivs"]);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      std::string("returned 0; CapInh 0 CapPrm 0 CapEff 0 CapAmb 0; bounding set ") +
          (c.boundingEmptied ? "emptied" : "kept") + "; NoNewPrivs 0 then 1");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, GiveUpCapabilities,
    ::testing::Values(GiveUpCase{"RootPassingARightOn", RootPassingARightOn, true},
                      GiveUpCase{"RootWithoutSetpcap", RootWithoutSetpcap, false},
                      GiveUpCase{"Nobody", Nobody, false}),
    [](const ::testing::TestParamInfo<GiveUpCase>& c) { return std::string(c.param.label); });

// The starting rights really were there: otherwise the cases above prove nothing.
TEST(GiveUpCapabilitiesStart, RootPassingARightOnHoldsItInEverySet) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start from capabilities";
  EXPECT_EXIT(
      {
        if (!RootPassingARightOn()) std::_Exit(2);
        Sets sets = CapabilityLines();
        const unsigned long long right = 1ull << CAP_NET_BIND_SERVICE;
        const bool everywhere = (sets["CapInh"] & sets["CapPrm"] & sets["CapEff"] & sets["CapAmb"] &
                                 sets["CapBnd"] & right) != 0;
        std::_Exit(everywhere ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
