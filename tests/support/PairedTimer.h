// A figure that is read as a ratio, "A against B", measured in one
// benchmark: each iteration runs both sides, one after the other, so that
// whatever else the machine does falls on both alike. Iterations are
// grouped in blocks; the ratio is given per block (its median and range)
// beside each side's mean time per call.
#ifndef ARM_TESTS_SUPPORT_PAIREDTIMER_H
#define ARM_TESTS_SUPPORT_PAIREDTIMER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

class PairedTimer {
 public:
  explicit PairedTimer(int blockSize = 1) : m_blockSize(blockSize > 0 ? blockSize : 1) {}

  // One iteration: the seconds each side took.
  void add(double a, double b) {
    m_blockA += a;
    m_blockB += b;
    if (++m_inBlock == m_blockSize) {
      if (m_blockB > 0) m_ratios.push_back(m_blockA / m_blockB);
      m_totalA += m_blockA;
      m_totalB += m_blockB;
      m_calls += m_inBlock;
      m_blockA = m_blockB = 0;
      m_inBlock = 0;
    }
  }

  // Counters <a>_ns, <b>_ns (per call, whole blocks only), ratio (the
  // median of the blocks' A/B), ratio_min, ratio_max, blocks. A run too
  // short for one block (the library's first trial) counts as one.
  void report(benchmark::State& state, const std::string& a, const std::string& b) {
    if (m_ratios.empty() && m_inBlock > 0) {
      const int size = m_blockSize;
      m_blockSize = m_inBlock;
      add(0, 0);
      m_blockSize = size;
    }
    if (m_ratios.empty()) return;
    std::vector<double> sorted = m_ratios;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    state.counters[a + "_ns"] = m_totalA / m_calls * 1e9;
    state.counters[b + "_ns"] = m_totalB / m_calls * 1e9;
    state.counters["ratio"] = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    state.counters["ratio_min"] = sorted.front();
    state.counters["ratio_max"] = sorted.back();
    state.counters["blocks"] = static_cast<double>(n);
  }

 private:
  int m_blockSize;
  int m_inBlock = 0;
  double m_blockA = 0, m_blockB = 0;
  double m_totalA = 0, m_totalB = 0;
  long long m_calls = 0;
  std::vector<double> m_ratios;
};

}  // namespace testsupport

#endif
