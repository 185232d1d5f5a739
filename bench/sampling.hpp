#pragma once
// What the report program measures with: a monotonic stopwatch, a sink the
// optimiser cannot see through, and the summary of repeated samples (median,
// least, greatest) printed as one tab-separated line for scripts/bench:
//   row    <key> <label> <unit> <median> <min> <max> <samples>
//   series <name> <x> <median> <min> <max>
//   section <title>
// A ratio is summarised from per-round ratios, each taken from two samples
// of the same round, so that a slow spell of a shared machine moves both.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/monotonic_now.hpp"

namespace bench {

template <class F>
double secondsOf(F&& work) {
    const auto start = platform::monotonicNow();
    work();
    return std::chrono::duration<double>(platform::monotonicNow() - start).count();
}

template <class T>
void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Summary summarise(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[(n / 2) - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// Per round: a[i] / b[i].
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        out.push_back(a[i] / b[i]);
    }
    return out;
}

inline std::vector<double> scaled(std::vector<double> values, double factor) {
    for (double& v : values) {
        v *= factor;
    }
    return values;
}

inline void printRow(std::string_view key, std::string_view label, std::string_view unit,
                     const std::vector<double>& values) {
    const Summary s = summarise(values);
    std::printf("row\t%.*s\t%.*s\t%.*s\t%.6g\t%.6g\t%.6g\t%zu\n", static_cast<int>(key.size()),
                key.data(), static_cast<int>(label.size()), label.data(),
                static_cast<int>(unit.size()), unit.data(), s.median, s.min, s.max, values.size());
    std::fflush(stdout);
}

inline void printSection(std::string_view title) {
    std::printf("section\t%.*s\n", static_cast<int>(title.size()), title.data());
    std::fflush(stdout);
}

inline void printSeries(std::string_view name, double x, const std::vector<double>& values) {
    const Summary s = summarise(values);
    std::printf("series\t%.*s\t%.6g\t%.6g\t%.6g\t%.6g\n", static_cast<int>(name.size()),
                name.data(), x, s.median, s.min, s.max);
    std::fflush(stdout);
}

}  // namespace bench
