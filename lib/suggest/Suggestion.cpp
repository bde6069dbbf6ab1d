#include "Suggestion.h"

#include <algorithm>

namespace armsuggest {

namespace {

// Insertions, deletions, replacements and swaps of two neighbours, the
// typist's usual slips, each one edit.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t> > d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string closest(const std::string& word, const std::vector<std::string>& known) {
  // Up to a third of the word, at most 3: "bogus" is no typo of "ls", nor
  // "-x" of "-f".
  const std::size_t limit = std::min<std::size_t>(3, word.size() / 3);
  std::string best;
  std::size_t bestDistance = limit + 1;
  for (const std::string& k : known) {
    const std::size_t d = editDistance(word, k);
    if (d < bestDistance) bestDistance = d, best = k;
  }
  return best;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& known) {
  const std::string best = closest(word, known);
  return best.empty() ? std::string() : " (did you mean " + best + "?)";
}

}  // namespace armsuggest
