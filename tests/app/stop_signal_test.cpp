// SIGTERM or SIGINT ends the desktop program the way its own exit does: the
// event loops return (the dialog's with them) instead of the process dying
// with its files open.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

class StopSignalTest : public ::testing::TestWithParam<int> {
 protected:
  // After a stop every loop would return at once, as the program is ending;
  // the application's own loop, run once, puts that back for the next test.
  void TearDown() override {
    QTimer::singleShot(0, &QCoreApplication::quit);
    QCoreApplication::exec();
  }
};

TEST_P(StopSignalTest, EndsTheEventLoopsAndTheProgramLivesOn) {
  QEventLoop outer;
  bool innerEnded = false;
  bool timedOut = false;
  QTimer::singleShot(0, [&] {
    // A loop inside a loop, as a message box over the dialog runs.
    QEventLoop inner;
    QTimer::singleShot(0, [] { ::kill(::getpid(), GetParam()); });
    inner.exec();
    innerEnded = true;
  });
  // Only so that a failure ends the test rather than hangs it.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    outer.exit(1);
  });
  guard.start(30'000);
  EXPECT_EQ(outer.exec(), 0);
  EXPECT_TRUE(innerEnded);
  EXPECT_FALSE(timedOut);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& test) { return std::string(test.param == SIGTERM ? "Sigterm" : "Sigint"); });

}  // namespace
