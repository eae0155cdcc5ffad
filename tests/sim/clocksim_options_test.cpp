// The clocksim command line.
#include "sim/clocksim_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"

namespace {

using namespace std::chrono_literals;

// Runs the clocksim argument parser and its escape decoder in-process, with no program started.
// Parse supplies the program name, so a test lists just what a user would type. Accepted command
// lines are checked setting by setting; refused ones come from a table that pairs arguments with a
// piece of the expected message. Both the parser and the decoder are also held to leaving their
// output unchanged when they refuse the input.
bool Parse(std::vector<const char*> args, sim::ClocksimOptions& options, std::string* error) {
  // args is a copy, so the table rows stay as they were. No null pointer closes the array as it
  // would in main, so the count passed below is its one bound.
  args.insert(args.begin(), "clocksim");
  return sim::ParseClocksimArgs(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(ClocksimOptions, EveryOptionLandsInItsSetting) {
  sim::ClocksimOptions o;
  std::string error;
  // Mixes the spellings "--name value" and "--name=value", and gives -1500 and -3 as separate
  // arguments, which must be read as values although they begin with a dash.
  ASSERT_TRUE(Parse({"--offset", "-1500", "--echo-delay=20", "--reply-delay", "30", "--jitter=40",
                     "--echo-only", "b0", "--reply", "7:1:2:3\\r\\n", "--cut-reply", "4",
                     "--garbage", "--flood", "1000", "--unpaced", "--hangup-after", "9", "--first-number",
                     "-3", "--no-reply", "--link", "/tmp/gps", "--quiet"},
                    o, &error))
      << error;
  EXPECT_EQ(o.config.offset, -1500ms);
  EXPECT_EQ(o.config.echoDelay, 20ms);
  EXPECT_EQ(o.config.replyDelay, 30ms);
  EXPECT_EQ(o.config.jitter, 40ms);
  EXPECT_EQ(o.config.echo, sim::EchoMode::Partial);
  EXPECT_EQ(o.config.echoOnly, "b0");
  // The argument ended in four characters, backslash r backslash n; the setting holds the two
  // bytes CR and LF.
  EXPECT_EQ(o.config.fixedReply, "7:1:2:3\r\n");
  EXPECT_EQ(o.config.cutReplyAt, 4u);
  EXPECT_TRUE(o.config.garbage);
  EXPECT_EQ(o.config.floodBytes, 1000u);
  EXPECT_EQ(o.config.pacing, sim::Pacing::AtOnce);
  EXPECT_EQ(o.config.hangUpAfter, 9u);
  EXPECT_EQ(o.config.firstNumber, -3);
  EXPECT_TRUE(o.config.noReply);
  EXPECT_EQ(o.link, "/tmp/gps");
  EXPECT_TRUE(o.quiet);
  EXPECT_FALSE(o.help);
  EXPECT_FALSE(o.version);
}

TEST(ClocksimOptions, NoOptionsGiveTheFaithfulClock) {
  sim::ClocksimOptions o;
  // Starts from a non-default value, so the check below shows that parsing resets the options
  // rather than adding to them.
  o.quiet = true;
  ASSERT_TRUE(Parse({}, o, nullptr));
  EXPECT_EQ(o.config.echo, sim::EchoMode::Normal);
  EXPECT_EQ(o.config.pacing, sim::Pacing::Line);
  EXPECT_FALSE(o.config.noReply || o.config.garbage || o.config.fixedReply || o.config.cutReplyAt ||
               o.config.hangUpAfter);
  EXPECT_EQ(o.config.floodBytes, 0u);
  EXPECT_EQ(o.config.jitter, 0ms);
  EXPECT_EQ(o.config.firstNumber, 5);
  EXPECT_FALSE(o.quiet);
  EXPECT_TRUE(o.link.empty());
}

struct BadUsage {
  std::vector<const char*> args;
  const char* reason;
};

// The arguments as they would be typed.
std::string CommandLine(const BadUsage& c) {
  std::string line;
  for (const char* arg : c.args) {
    line += line.empty() ? arg : std::string(" ") + arg;
  }
  return line;
}

// gtest finds this by argument-dependent lookup, so it must stay in BadUsage's namespace.
void PrintTo(const BadUsage& c, std::ostream* os) { *os << CommandLine(c); }

class ClocksimBadUsage : public ::testing::TestWithParam<BadUsage> {};

TEST_P(ClocksimBadUsage, IsRefusedWithAReason) {
  sim::ClocksimOptions o;
  o.link = "untouched";
  std::string error;
  EXPECT_FALSE(Parse(GetParam().args, o, &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  EXPECT_EQ(o.link, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClocksimBadUsage,
    ::testing::Values(BadUsage{{"--bogus"}, "unknown option --bogus"},
                      BadUsage{{"-h"}, "unknown option -h"},
                      BadUsage{{"extra"}, "unexpected argument extra"},
                      BadUsage{{"--offset"}, "--offset needs a value"},
                      BadUsage{{"--echo-delay", "-1"}, "not a number from 0"},
                      BadUsage{{"--jitter", "-5"}, "--jitter: \"-5\" is not a number from 0"},
                      BadUsage{{"--jitter=3600001"}, "from 0 to 3600000"},
                      BadUsage{{"--jitter"}, "--jitter needs a value"},
                      BadUsage{{"--flood", "12x"}, "not a number"},
                      BadUsage{{"--first-number", "99999999999"}, "not a number"},
                      BadUsage{{"--hangup-after", "0"}, "not a number from 1"},
                      BadUsage{{"--quiet=yes"}, "--quiet takes no value"},
                      BadUsage{{"--unpaced=1"}, "--unpaced takes no value"},
                      BadUsage{{"--reply", "a\\q"}, "unknown escape \\q"},
                      BadUsage{{"--link="}, "--link needs a path"},
                      BadUsage{{"--no-echo", "--wrong-echo"}, "choose one of"}),
    [](const ::testing::TestParamInfo<BadUsage>& c) {
      // gtest needs a distinct name for each case, and the name comes from the arguments alone, so
      // two rows with the same arguments would clash.
      return case_names::FromText(CommandLine(c.param));
    });

struct Escape {
  const char* text;
  // A std::string rather than a char pointer because a result may hold a NUL: \x00\xFf becomes two
  // bytes, the first of them 0.
  std::string bytes;
};

void PrintTo(const Escape& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text) << " -> " << ::testing::PrintToString(c.bytes);
}

class ClocksimEscapes : public ::testing::TestWithParam<Escape> {};

TEST_P(ClocksimEscapes, BecomeTheirBytes) {
  // Old content shows that the result replaces the string instead of being appended; the empty
  // text must leave it empty.
  std::string bytes = "old";
  std::string error;
  ASSERT_TRUE(sim::UnescapeC(GetParam().text, bytes, &error)) << error;
  EXPECT_EQ(bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, ClocksimEscapes,
                         ::testing::Values(Escape{"", ""}, Escape{"5:12:34:56\\r\\n", "5:12:34:56\r\n"},
                                           Escape{"a\\\\b\\t", "a\\b\t"},
                                           Escape{"\\x00\\xFf", std::string("\0\xff", 2)}),
                         [](const ::testing::TestParamInfo<Escape>& c) {
                           return case_names::FromText(c.param.text);
                         });

TEST(ClocksimEscapes, RefuseWhatTheyDoNotKnow) {
  // A lone backslash, one after good text, a hex escape short of a digit, one with a non-hex
  // digit, and an octal form. "ab\" has two good characters before the bad end, so a decoder that
  // wrote as it went would fail the last check.
  for (const char* bad : {"\\", "ab\\", "\\x4", "\\xg0", "\\0"}) {
    std::string bytes = "old";
    std::string error;
    EXPECT_FALSE(sim::UnescapeC(bad, bytes, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(bytes, "old") << bad;
  }
}

}  // namespace
