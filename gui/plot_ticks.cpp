/*
 * Turns a range of offsets or of times into an axis's labelled ticks. Both makers choose a step
 * from the range's width, then place ticks by index: offsets counted from zero, times counted from
 * each local midnight. The offset range grows outward to whole steps, while time ticks stay inside
 * the range given.
 */
#include "gui/plot_ticks.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <cmath>
#include <set>

namespace gui {

namespace {

// `rough` must be above zero for the logarithm. 0.7 gives a power of 0.1, passes 0.1, 0.2 and 0.5,
// and ends at 1. The slack keeps rounding noise from pushing an exact 2 up to 5.
double NiceStep(double rough) {
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0})
    if (factor * power >= rough * (1 - 1e-9)) return factor * power;
  return 10 * power;
}

std::string Text(const QString& text) { return text.toStdString(); }

}  // namespace

OffsetTicks MakeOffsetTicks(double low, double high) {
  OffsetTicks result;
  // A single value has no width to take a step from, so it gets one unit around it: 3 becomes 2.5
  // to 3.5, in steps of 0.2.
  if (!(high > low)) {
    low -= 0.5;
    high += 0.5;
  }
  result.step = NiceStep((high - low) / 5);
  const double step = result.step;
  // -3 to 12 has step 5, so the indices run from -1 to 3 and the ticks from -5 to 15.
  const double first = std::floor(low / step + 1e-9);
  const double last = std::ceil(high / step - 1e-9);
  result.low = first * step;
  result.high = last * step;
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  for (double k = first; k <= last; ++k) {
    // From the tick's index, not by adding steps up: no 0.30000000000000004.
    double value = k * step;
    if (std::fabs(value) < step * 1e-6) value = 0;
    result.ticks.push_back({value, Text(QString::number(value, 'f', decimals))});
  }
  return result;
}

std::vector<Tick> MakeTimeTicks(std::int64_t fromMs, std::int64_t toMs) {
  std::vector<Tick> ticks;
  if (toMs <= fromMs) return ticks;
  constexpr std::int64_t kMinuteMs = 60'000;
  constexpr std::int64_t kDayMinutes = 24 * 60;
  // Steps that divide a day, then whole days.
  constexpr std::int64_t kStepsMinutes[] = {1,   2,   5,   10,  15,   30,       60,       120,
                                            180, 360, 720, kDayMinutes, 2 * kDayMinutes,
                                            7 * kDayMinutes, 14 * kDayMinutes};
  std::int64_t stepMinutes = kStepsMinutes[std::size(kStepsMinutes) - 1];
  for (const std::int64_t step : kStepsMinutes) {
    // The division drops the remainder, so up to eight whole steps fit, which is nine ticks at
    // most. An hour fails at 5 minutes (12) and takes 10 (6).
    if ((toMs - fromMs) / (step * kMinuteMs) <= 8) {
      stepMinutes = step;
      break;
    }
  }
  const QLocale english = QLocale::c();
  const QDate firstDay = QDateTime::fromMSecsSinceEpoch(fromMs).date();
  const QDate lastDay = QDateTime::fromMSecsSinceEpoch(toMs).date();
  std::set<std::string> used;  // a clock put back repeats an hour: label it once
  std::int64_t previous = fromMs - 1;
  for (QDate day = firstDay; day <= lastDay; day = day.addDays(1)) {
    // Days counted from a Monday, so a week's ticks fall on Mondays.
    if (stepMinutes > kDayMinutes && day.toJulianDay() % (stepMinutes / kDayMinutes) != 0) continue;
    // Steps of a day or more make one pass, at midnight.
    const std::int64_t perDay = stepMinutes < kDayMinutes ? kDayMinutes / stepMinutes : 1;
    for (std::int64_t i = 0; i < perDay; ++i) {
      const std::int64_t minute = i * stepMinutes;
      const QTime time(static_cast<int>(minute / 60), static_cast<int>(minute % 60));
      const std::int64_t at = QDateTime(day, time).toMSecsSinceEpoch();
      if (at < fromMs || at > toMs || at <= previous) continue;
      const std::string label =
          Text(minute == 0 ? english.toString(day, QStringLiteral("d MMM")) : time.toString(QStringLiteral("HH:mm")));
      if (!used.insert(label).second) continue;
      ticks.push_back({static_cast<double>(at), label});
      previous = at;
    }
  }
  return ticks;
}

}  // namespace gui
