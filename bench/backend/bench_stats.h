// Median and spread of a series of durations, printed as one line.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kemro::bench {

// Takes the series by value, so the sort below reorders only this copy.
inline void print_series(const std::string& name, std::vector<double> milliseconds) {
  if (milliseconds.empty()) {
    std::printf("%-52s no samples\n", name.c_str());
    return;
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  auto at = [&](double fraction) {
    // Nearest rank, rounded half up: with 11 samples, p10 is 0.1*10+0.5=1.5, index 1; with 4, the
    // median is 0.5*3+0.5=2.0, the upper middle.
    return milliseconds[static_cast<std::size_t>(fraction * static_cast<double>(milliseconds.size() - 1) + 0.5)];
  };
  std::printf("%-52s n=%-3zu median %8.2f ms  min %8.2f  p10 %8.2f  p90 %8.2f  max %8.2f\n", name.c_str(),
              milliseconds.size(), at(0.5), milliseconds.front(), at(0.1), at(0.9), milliseconds.back());
}

}  // namespace kemro::bench
