/*
 * Turns the text of a joystick script into a JoyScript, or into an error naming the source and
 * usually the line. Loading checks the file and hands its stream to a Parser, which cuts each line
 * into words and dispatches on the first one. Control lines, initial or timed, share one routine
 * that checks the index against the declared counts, so the counts must come first. Parsing stops
 * at the first bad line.
 */
#include "JoyScript.h"

#include <RegularFile.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace joyplay {

namespace {

// Times beyond this do not fit the millisecond clock of joystick events.
constexpr double kMaxTime = 4.0e6;

// The words are views into the caller's line and hold only until the next line is read into it. A
// carriage return counts as a blank, so files with CRLF line ends parse alike.
std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// from_chars takes no leading '+', so it is removed first. The whole word must be used up: "3x"
// fails, and so does a number too large for an int.
bool parseInt(std::string_view word, int& value) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return ec == std::errc() && end == word.data() + word.size() && !word.empty();
}

// Same rules as parseInt. from_chars also accepts "inf" and "nan", which would slip through or
// confuse the range checks that follow, so only finite values pass. It ignores the locale: the
// decimal sign is a point everywhere.
bool parseNumber(std::string_view word, double& value) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return ec == std::errc() && end == word.data() + word.size() && !word.empty() &&
         std::isfinite(value);
}

// State for one pass over one script. The flags are not reset by parse(), so each script needs a
// new Parser, and the references must outlive it.
class Parser {
 public:
  Parser(const std::string& sourceName, JoyScript& script, std::string& error)
      : sourceName_(sourceName), script_(script), error_(error) {}

  bool parse(std::istream& in) {
    script_ = JoyScript();
    std::string line;
    while (std::getline(in, line)) {
      ++lineNumber_;
      std::string_view text(line);
      // Without a '#', find gives npos and substr keeps the whole line.
      text = text.substr(0, text.find('#'));
      std::vector<std::string_view> words = splitWords(text);
      if (words.empty()) continue;
      if (!statement(words)) return false;
    }
    // getline ends the loop both at the end of the file and on a read error; only bad() tells a
    // script cut short by an error from a complete one.
    if (in.bad()) return fail("read error");
    if (script_.numAxes == 0 && script_.numButtons == 0) {
      error_ = sourceName_ + ": the script declares no axes and no buttons";
      return false;
    }
    // Controls without an initial line get 0 here, and the vectors match the counts even when no
    // initial line sized them.
    script_.initialAxes.resize(script_.numAxes);
    script_.initialButtons.resize(script_.numButtons);
    if (!hasEnd_) script_.duration = script_.events.empty() ? 0.0 : script_.events.back().time;
    return true;
  }

 private:
  bool statement(const std::vector<std::string_view>& words) {
    const std::string_view keyword = words[0];
    // Tested before the keyword, so a second end line is refused as well. Blank and comment lines
    // never get here and may still follow.
    if (hasEnd_) return fail("nothing may follow the end line");
    if (keyword == "axes") return declareCount(words, "axes", script_.numAxes, kMaxAxes, axesSet_);
    if (keyword == "buttons") {
      return declareCount(words, "buttons", script_.numButtons, kMaxButtons, buttonsSet_);
    }
    if (keyword == "end") return end(words);
    if (keyword == "initial") {
      if (words.size() != 4) return fail("expected 'initial axis|button INDEX VALUE'");
      ScriptEvent event;
      if (!control(words[1], words[2], words[3], event)) return false;
      setInitial(event);
      return true;
    }
    double time = 0.0;
    // Anything that is not a keyword is tried as a time, so a misspelt keyword is reported here as
    // an unknown statement.
    if (!parseNumber(keyword, time)) {
      return fail("unknown statement '" + std::string(keyword) +
                  "' (expected axes, buttons, initial, end or a time)");
    }
    if (words.size() != 4) return fail("expected 'TIME axis|button INDEX VALUE'");
    if (time < 0.0 || time > kMaxTime)
      return fail("time " + std::string(keyword) + " is out of range");
    // Equal times are allowed and keep their order in the file, so several controls can change at
    // the same moment.
    if (!script_.events.empty() && time < script_.events.back().time) {
      return fail("time " + std::string(keyword) + " is earlier than the event before it");
    }
    ScriptEvent event;
    event.time = time;
    if (!control(words[1], words[2], words[3], event)) return false;
    script_.events.push_back(event);
    seenEvent_ = true;
    return true;
  }

  bool declareCount(const std::vector<std::string_view>& words, const char* name, int& count,
                    int maximum, bool& alreadySet) {
    if (words.size() != 2) return fail(std::string("expected '") + name + " COUNT'");
    if (alreadySet) return fail(std::string("'") + name + "' is declared twice");
    // Indices already accepted were checked against the old counts, so a later declaration could
    // contradict them.
    if (seenEvent_)
      return fail(std::string("'") + name + "' must come before any initial value or event");
    int value = 0;
    if (!parseInt(words[1], value) || value < 0 || value > maximum) {
      return fail(std::string("the number of ") + name + " must be a whole number from 0 to " +
                  std::to_string(maximum));
    }
    count = value;
    alreadySet = true;
    return true;
  }

  bool end(const std::vector<std::string_view>& words) {
    double time = 0.0;
    if (words.size() != 2 || !parseNumber(words[1], time)) return fail("expected 'end TIME'");
    if (time < 0.0 || time > kMaxTime) return fail("end time is out of range");
    // An end equal to the last event's time is accepted.
    if (!script_.events.empty() && time < script_.events.back().time) {
      return fail("the end comes before the last event");
    }
    script_.duration = time;
    hasEnd_ = true;
    return true;
  }

  // Parses "axis|button INDEX VALUE" into event.
  bool control(std::string_view kind, std::string_view indexWord, std::string_view valueWord,
               ScriptEvent& event) {
    // An undeclared kind leaves the count at 0, so every index for it is out of range.
    int count = 0;
    if (kind == "axis") {
      event.control = Control::Axis;
      count = script_.numAxes;
    } else if (kind == "button") {
      event.control = Control::Button;
      count = script_.numButtons;
    } else {
      return fail("expected 'axis' or 'button', not '" + std::string(kind) + "'");
    }
    // Set here rather than only for timed events, so that an initial line also closes the
    // declarations.
    seenEvent_ = true;
    const std::string kindName(kind);
    if (!parseInt(indexWord, event.index)) {
      return fail("bad " + kindName + " number '" + std::string(indexWord) + "'");
    }
    if (event.index < 0 || event.index >= count) {
      return fail(kindName + " " + std::to_string(event.index) +
                  " is out of range (the script declares " + std::to_string(count) +
                  (event.control == Control::Axis ? " axes)" : " buttons)"));
    }
    if (event.control == Control::Axis) {
      double position = 0.0;
      // Checked before the conversion, because axisRawValue would silently clamp a value such as
      // 1.5 to full deflection.
      if (!parseNumber(valueWord, position) || position < -1.0 || position > 1.0) {
        return fail("axis value '" + std::string(valueWord) + "' is not a number in [-1, 1]");
      }
      event.value = axisRawValue(position);
    } else {
      int value = 0;
      if (!parseInt(valueWord, value) || (value != 0 && value != 1)) {
        return fail("button value '" + std::string(valueWord) + "' is not 0 or 1");
      }
      event.value = static_cast<int16_t>(value);
    }
    return true;
  }

  // The index has already been checked by control(). Resizing again to the same count changes
  // nothing, and a repeated initial line overwrites the earlier value.
  void setInitial(const ScriptEvent& event) {
    std::vector<int16_t>& values =
        event.control == Control::Axis ? script_.initialAxes : script_.initialButtons;
    const int count = event.control == Control::Axis ? script_.numAxes : script_.numButtons;
    values.resize(count);
    values[event.index] = event.value;
  }

  // Returns false in every case, so callers can report and leave in one statement.
  bool fail(const std::string& message) {
    error_ = sourceName_ + ":" + std::to_string(lineNumber_) + ": " + message;
    return false;
  }

  const std::string& sourceName_;
  JoyScript& script_;
  std::string& error_;
  int lineNumber_ = 0;
  bool axesSet_ = false;
  bool buttonsSet_ = false;
  bool seenEvent_ = false;
  bool hasEnd_ = false;
};

}  // namespace

// Scales by 32767 on both sides, so -1 gives -32767 and never -32768. Halves round away from zero:
// 0.5 gives 16383.5, hence 16384, and -0.8 gives -26214. NaN comes out as 1, since fmin returns
// its other argument.
int16_t axisRawValue(double position) {
  const double clamped = std::fmax(-1.0, std::fmin(1.0, position));
  return static_cast<int16_t>(std::lround(clamped * 32767.0));
}

bool parseJoyScript(std::istream& in, const std::string& sourceName, JoyScript& script,
                    std::string& error) {
  return Parser(sourceName, script, error).parse(in);
}

bool loadJoyScript(const std::string& path, JoyScript& script, std::string& error) {
  // A FIFO would block the open until a writer comes.
  if (!armfiles::isRegularFile(path, error)) {
    // The check has already put the path and the reason in error; only the prefix is missing.
    error = "cannot open " + error;
    return false;
  }
  std::ifstream file(path);
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  return parseJoyScript(file, path, script, error);
}

}  // namespace joyplay
