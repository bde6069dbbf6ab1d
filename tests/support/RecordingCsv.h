// arm-sim's recording read back: the header's column names and each row's
// numbers. An empty field (a value the step did not have) reads as NaN.
#ifndef TEST_SUPPORT_RECORDINGCSV_H
#define TEST_SUPPORT_RECORDINGCSV_H

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;

  int column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return static_cast<int>(i);
    return -1;
  }
  // The value of a column in the first row at or after time t.
  double at(const std::string& name, double t) const {
    const int c = column(name);
    for (const auto& row : rows)
      if (row[0] >= t - 1e-9) return row[c];
    return rows.back()[c];
  }
};

// Two rows hold the same values, a missing one (NaN) matching a missing one.
inline bool sameRow(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

inline Csv readCsv(const std::string& file) {
  Csv csv;
  std::ifstream in(file);
  std::string line;
  if (std::getline(in, line)) {
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, ',');) csv.header.push_back(cell);
  }
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, ',');)
      row.push_back(cell.empty() ? std::nan("") : std::stod(cell));
    if (!line.empty() && line.back() == ',') row.push_back(std::nan(""));
    csv.rows.push_back(row);
  }
  return csv;
}

}  // namespace testsupport

#endif
