// The figures the benchmarks print about a set of errors in milliseconds: the
// distribution of their magnitudes, and a histogram.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline std::vector<double> Magnitudes(const std::vector<double>& errors) {
  std::vector<double> magnitude;
  for (const double e : errors) magnitude.push_back(std::fabs(e));
  return magnitude;
}

// One line: how many were done ("read", "set"), how many failed, the mean
// error and the percentiles of its magnitude.
inline void PrintDistribution(const char* name, const char* done, const std::vector<double>& errorsMs,
                              int failed) {
  double sum = 0;
  for (const double e : errorsMs) sum += e;
  const std::vector<double> magnitude = Magnitudes(errorsMs);
  std::printf("  %-22s %4zu %s, %2d failed | mean %+8.2f | |error| median %7.2f  90%% %7.2f  99%% %7.2f  "
              "max %7.2f ms\n",
              name, errorsMs.size(), done, failed,
              errorsMs.empty() ? NAN : sum / static_cast<double>(errorsMs.size()), Percentile(magnitude, 50),
              Percentile(magnitude, 90), Percentile(magnitude, 99), Percentile(magnitude, 100));
}

// A histogram of the errors in steps of `step` ms; empty bins far out are left out.
inline void PrintHistogram(const char* name, const std::vector<double>& errorsMs, int step) {
  std::printf("  %s, error in ms:\n", name);
  int lowest = 0;
  int highest = 0;
  for (const double e : errorsMs) {
    const int bin = static_cast<int>(std::floor(e / step));
    lowest = std::min(lowest, bin);
    highest = std::max(highest, bin);
  }
  for (int bin = lowest; bin <= highest; ++bin) {
    const auto count = std::count_if(errorsMs.begin(), errorsMs.end(), [&](double e) {
      return static_cast<int>(std::floor(e / step)) == bin;
    });
    if (count == 0 && (bin < -20 || bin > 20)) continue;
    std::printf("    [%+5d, %+5d) %4ld %s\n", bin * step, (bin + 1) * step, static_cast<long>(count),
                std::string(static_cast<std::size_t>(std::min<long>(count, 100)), '#').c_str());
  }
}

// A whole number from `low` to `high`, all of `text`.
inline bool ParseInt(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}
