/*
 * Checks that source names are recognised as gpsd's, then split into host, port and device or
 * refused with a message. A table drives this: a row goes through IsGpsdName, then ParseName, and
 * its expected result decides whether the address or the error is compared. Malformed rows must
 * pass the first step too, so that the parser gets to say what is wrong with them. Plain tests
 * after the table cover names of other kinds and writing an address back as text.
 */
#include "gpsd/name.h"
#include "gpsd/session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* name;
  bool ok;
  const char* host;
  int port;
  const char* device;
  const char* error;  // the start of the error, for a refused name
};

class NameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTable, ParsesOrRefusesClearly) {
  const NameCase& c = GetParam();
  gpsd::Address address;
  std::string error;
  EXPECT_TRUE(gpsd::IsGpsdName(c.name)) << c.name;
  ASSERT_EQ(gpsd::ParseName(c.name, address, error), c.ok) << c.name << ": " << error;
  if (c.ok) {
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.device, c.device);
    EXPECT_TRUE(error.empty());
  } else {
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // Must stop the test here: back() on an empty string is undefined.
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(error.back(), '\n');
    EXPECT_TRUE(gpsd::IsFailureText(error)) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTable,
    ::testing::Values(
        NameCase{"gpsd", true, "127.0.0.1", 2947, "", ""},
        NameCase{"GPSD", true, "127.0.0.1", 2947, "", ""},
        NameCase{"gpsd://127.0.0.1", true, "127.0.0.1", 2947, "", ""},
        NameCase{"GpSd://pi.local:3000", true, "pi.local", 3000, "", ""},
        NameCase{"gpsd://host:2947/dev/ttyACM0", true, "host", 2947, "/dev/ttyACM0", ""},
        NameCase{"gpsd:///dev/pps0", true, "127.0.0.1", 2947, "/dev/pps0", ""},
        NameCase{"gpsd://[::1]:2948", true, "::1", 2948, "", ""},
        NameCase{"gpsd://[fe80::1]/dev/ttyS0", true, "fe80::1", 2947, "/dev/ttyS0", ""},
        NameCase{"gpsd://host:65535", true, "host", 65535, "", ""},
        NameCase{"gpsd://host:0", false, "", 0, "", "The port in \"gpsd://host:0\" is not a number from 1 to 65535."},
        NameCase{"gpsd://host:65536", false, "", 0, "", "The port in"},
        NameCase{"gpsd://host:29x7", false, "", 0, "", "The port in"},
        NameCase{"gpsd://host:", false, "", 0, "", "The port in"},
        NameCase{"gpsd://host:-1", false, "", 0, "", "The port in"},
        NameCase{"gpsd://host:0002947", false, "", 0, "", "The port in"},
        NameCase{"gpsd://[::1", false, "", 0, "", "No IPv6 address in brackets"},
        NameCase{"gpsd://[::1]x", false, "", 0, "", "Junk after the address"},
        NameCase{"gpsd://::1", false, "", 0, "", "The port in"},
        NameCase{"gpsd://ho st", false, "", 0, "", "No host name in"},
        NameCase{"gpsd://host/", false, "", 0, "", "No device after"},
        NameCase{"gpsd:host", false, "", 0, "", "Not a gpsd source: \"gpsd:host\""},
        NameCase{"gpsd:", false, "", 0, "", "Not a gpsd source"}));

TEST(GpsdNames, OtherNamesAreNotGpsds) {
  // "gpsdx" and "gpsd0" begin like a gpsd name, but neither ends nor has a colon after "gpsd".
  for (const char* name : {"/dev/ttyUSB0", "COM1", "gpsdx", "gps", "/dev/gpsd", "", "gpsd0"}) {
    EXPECT_FALSE(gpsd::IsGpsdName(name)) << name;
  }
}

TEST(GpsdNames, WhereTheDaemonIs) {
  EXPECT_EQ(gpsd::HostPort(gpsd::Address{}), "127.0.0.1:2947");
  // The host is kept without brackets, so they are put back here to part it from the port.
  EXPECT_EQ(gpsd::HostPort(gpsd::Address{"::1", 2948, ""}), "[::1]:2948");
}

}  // namespace
