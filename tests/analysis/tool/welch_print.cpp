// Prints Welch's density of a series for the comparison with scipy.
//
// Standard input: a first line "fs nperseg overlap window detrend", then the
// values, one per line. Standard output: "nperseg N noverlap M segments K
// reduced 0|1", then one line "frequency density" per bin, every number
// with 17 significant digits. Exit status 2 for input it cannot use.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "analysis/welch.h"
#include "platform/threads.h"

int main() {
  keldar::analysis::WelchOptions options;
  std::string window, detrend;
  const bool read = static_cast<bool>(std::cin >> options.fs >> options.nperseg >>
                                      options.overlap >> window >> detrend);
  const auto w = keldar::analysis::window_named(window);
  const auto d = keldar::analysis::detrend_named(detrend);
  if (!read || !w || !d) {
    std::cerr << "welch_print: expected fs nperseg overlap window detrend\n";
    return 2;
  }
  options.window = *w;
  options.detrend = *d;
  std::vector<double> x;
  for (double v; std::cin >> v;) x.push_back(v);
  try {
    const keldar::analysis::WelchPlan plan(options, static_cast<std::int64_t>(x.size()));
    std::vector<double> psd(static_cast<std::size_t>(plan.bins()));
    keldar::plat::WorkerGroup group;
    plan.compute(std::span<const double>(x), psd, group);
    std::printf("nperseg %lld noverlap %lld segments %lld reduced %d\n",
                static_cast<long long>(plan.nperseg()), static_cast<long long>(plan.noverlap()),
                static_cast<long long>(plan.segments()), plan.nperseg_reduced() ? 1 : 0);
    for (std::int64_t k = 0; k < plan.bins(); ++k)
      std::printf("%.17g %.17g\n", plan.frequency(k), psd[static_cast<std::size_t>(k)]);
  } catch (const std::exception& e) {
    std::cerr << "welch_print: " << e.what() << "\n";
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
