/*
 * Splits each input line into words and groups them into commands; the first malformed line
 * throws, so no partial list is returned.
 */
#include "BatchScript.h"

#include <sstream>

namespace rtmctl {

std::vector<BatchLine> parseBatch(std::istream& in) {
  std::vector<BatchLine> lines;
  std::string text;
  // Skipped lines count too, so an error's number matches the input.
  for (std::size_t number = 1; std::getline(in, text); ++number) {
    std::istringstream words(text);
    std::vector<std::string> all;
    for (std::string word; words >> word;) all.push_back(word);
    if (all.empty() || all.front()[0] == '#') continue;
    // Starts with one empty command, so back() below is valid.
    BatchLine line{number, {{}}, false};
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == "&") {
        if (i + 1 != all.size()) throw BatchError(number, "'&' ends a line; ';' joins commands");
        line.beside = true;
      } else if (all[i] == ";") {
        line.commands.emplace_back();
      } else {
        line.commands.back().push_back(all[i]);
      }
    }
    // "a ;", "; a" and a lone "&" each leave an empty command.
    for (const std::vector<std::string>& command : line.commands)
      if (command.empty()) throw BatchError(number, "a command is missing around ';' or '&'");
    lines.push_back(line);
  }
  return lines;
}

}  // namespace rtmctl
