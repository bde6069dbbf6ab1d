/*
 * Splits one list item at a time into its fields by looking for separators and trimming around
 * them. Connection items take two stages: parseConnectionItem cuts off the options in parentheses,
 * then parseEnds divides what is left into two instance and port pairs. The component and module
 * parsers do their work in one pass. These three entry points reset their item first and fill it
 * as they go, so after a failure it may be partly filled and only the error text counts.
 */
#include "ConfigItems.h"

#include <coil/stringutil.h>

namespace RTC {

namespace {

// A naming path's piece holds a context ('/') or ends in a component's
// kind: the ':' after it joins it to its port instead of separating ends.
bool isNamingPath(const std::string& piece) {
  return piece.find('/') != std::string::npos ||
         (piece.size() > 4 && piece.compare(piece.size() - 4, 4, ".rtc") == 0);
}

// Joins a naming path to its port before counting the ends. For "h/A0.rtc:out:B0.in" the three
// pieces become the ends "h/A0.rtc:out" and "B0.in"; the first is then cut at its ':' and the
// second at its '.'.
bool parseEnds(const std::string& text, ConnectionItem& item, std::string& error) {
  const coil::vstring pieces = coil::split(text, ":");
  coil::vstring ends;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string piece = coil::trim(pieces[i]);
    if (isNamingPath(piece) && i + 1 < pieces.size()) {
      ends.push_back(piece + ":" + coil::trim(pieces[++i]));
    } else {
      ends.push_back(piece);
    }
  }
  if (ends.size() != 2 || ends[0].empty() || ends[1].empty()) {
    error = "expected Instance.port:Instance.port";
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    ConnectionEnd& end = item.ends[i];
    end.text = ends[i];
    const std::size_t colon = end.text.rfind(':');
    // The last separator counts, so earlier dots stay in the instance name: "a.b.in" gives
    // instance "a.b" and port "in".
    const std::size_t split = colon != std::string::npos ? colon : end.text.rfind('.');
    end.named = colon != std::string::npos;
    if (split != std::string::npos) {
      end.instance = end.text.substr(0, split);
      end.port = end.text.substr(split + 1);
    }
    if (end.instance.empty() || end.port.empty()) {
      error = "'" + end.text + "' is not Instance.port";
      return false;
    }
  }
  return true;
}

}  // namespace

bool parseConnectionItem(const std::string& text, ConnectionItem& item, std::string& error) {
  item = ConnectionItem();
  std::string ends = coil::trim(text);
  const std::size_t open = ends.find('(');
  if (open != std::string::npos) {
    const std::size_t close = ends.find(')', open);
    if (close == std::string::npos) {
      error = "missing ')'";
      return false;
    }
    // The text is trimmed, so the ')' must be its last character. The first ')' after the '(' is
    // the one taken, so an option's value cannot hold one.
    if (close + 1 != ends.size()) {
      error = "text after ')': '" + ends.substr(close + 1) + "'";
      return false;
    }
    for (const std::string& pair :
         coil::split(ends.substr(open + 1, close - open - 1), "&", true)) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        error = "option '" + pair + "' is not key=value";
        return false;
      }
      // Cut at the first '=', so a value may hold more of them: "a=b=c" gives key "a" and value
      // "b=c". Repeated keys are all kept.
      item.options.emplace_back(coil::trim(pair.substr(0, eq)), coil::trim(pair.substr(eq + 1)));
    }
    ends = coil::trim(ends.substr(0, open));
  }
  item.endsText = ends;
  return parseEnds(ends, item, error);
}

bool parseComponentItem(const std::string& text, ComponentItem& item, std::string& error) {
  item = ComponentItem();
  std::string type = text;
  const std::size_t q = text.find('?');
  if (q != std::string::npos) {
    type = text.substr(0, q);
    for (const std::string& pair : coil::split(text.substr(q + 1), "&", true)) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos || coil::trim(pair.substr(0, eq)).empty()) {
        error = "'" + text + "': option '" + pair + "' is not key=value";
        return false;
      }
      item.arguments.setProperty(coil::trim(pair.substr(0, eq)), coil::trim(pair.substr(eq + 1)));
    }
  }
  item.type = coil::trim(type);
  const coil::vstring parts = coil::split(item.type, ":");
  // "RTC:v:c:Arm:1.0" gives "Arm"; four parts are enough, so the version may be left out.
  if (parts.size() >= 4 && parts[0] == "RTC") item.type = parts[3];
  return true;
}

bool parseModuleItem(const std::string& text, ModuleItem& item, std::string& error) {
  item = ModuleItem();
  item.file = text;
  const std::size_t open = text.find('(');
  // Without parentheses the text is the file name as it stands, untrimmed and perhaps empty;
  // Manager::loadModule refuses an empty name.
  if (open == std::string::npos) return true;
  const std::size_t close = text.find(')', open);
  if (close == std::string::npos) {
    error = "missing ')' in '" + text + "'";
    return false;
  }
  const std::string after = coil::trim(text.substr(close + 1));
  if (!after.empty()) {
    error = "text after ')' in '" + text + "': '" + after + "'";
    return false;
  }
  item.file = coil::trim(text.substr(0, open));
  item.entry = coil::trim(text.substr(open + 1, close - open - 1));
  if (item.file.empty() || item.entry.empty()) {
    error = "'" + text + "' is not FILE or FILE(ENTRY)";
    return false;
  }
  return true;
}

// The manager warns about a data connection's option that is not in this list, so a new option has
// to be added here as well.
std::vector<std::string> dataConnectionOptions() {
  std::vector<std::string> keys = {"interface_type",
                                   "dataflow_type",
                                   "subscription_type",
                                   "data_type",
                                   "call_timeout",
                                   "serializer.cdr.endian",
                                   "push_policy",
                                   "push_rate",
                                   "skip_count",
                                   "publisher.push_policy",
                                   "publisher.push_rate",
                                   "publisher.skip_count",
                                   "publisher.max_in_flight"};
  // Five buffer keys for three sides add 15 entries to the 13 above.
  for (const char* buffer :
       {"buffer.length", "buffer.write.full_policy", "buffer.read.empty_policy",
        "buffer.write.timeout", "buffer.read.timeout"})
    for (const char* side : {"", "inport.", "outport."}) keys.push_back(side + std::string(buffer));
  return keys;
}

}  // namespace RTC
