// What the programs add to a line about an unknown word (a command, an
// option, a key): the known word the user most likely meant.
#ifndef ARM_SUGGESTION_H
#define ARM_SUGGESTION_H

#include <string>
#include <vector>

namespace armsuggest {

// The closest of `known` to `word` (edits: insert, delete, replace, swap), when
// it is close enough to be a typo of it; else empty.
std::string closest(const std::string& word, const std::vector<std::string>& known);

// " (did you mean K?)" for closest(word, known), or empty.
std::string didYouMean(const std::string& word, const std::vector<std::string>& known);

}  // namespace armsuggest

#endif
