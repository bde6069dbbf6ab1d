// The items of the manager's rtc.conf lists, read as text: what each
// parser makes of a line, and the reason it gives for one it refuses.
#include <gtest/gtest.h>

#include <string>

#include "ConfigItems.h"

namespace {

// An end as "instance|port", with '@' before a naming path.
std::string describe(const RTC::ConnectionEnd& end) {
  // The '|' shows where instance and port were split: "my.comp0.out" must come back as
  // "my.comp0|out", not "my|comp0.out". One string comparison thus checks the path flag, the
  // instance and the port together.
  return (end.named ? "@" : "") + end.instance + "|" + end.port;
}

// The item as "end0 end1 [k=v ...]", or "error: reason".
std::string describeConnection(const std::string& text) {
  RTC::ConnectionItem item;
  std::string error;
  // On refusal only the reason is returned and the item is not looked at, so these tests say
  // nothing about what a refused parse leaves in it.
  if (!RTC::parseConnectionItem(text, item, error)) return "error: " + error;
  std::string result = describe(item.ends[0]) + " " + describe(item.ends[1]) + " [";
  // Options are written in the order the parser stored them. With none the brackets stay empty, so
  // "A0.out:B0.in" and "A0.out:B0.in()" must give the same text.
  for (std::size_t i = 0; i < item.options.size(); ++i)
    result += (i ? " " : "") + item.options[i].first + "=" + item.options[i].second;
  return result + "]";
}

TEST(ConfigItems, ConnectionItems) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Two near-identical refusals differ on purpose. In "A0.rtc:B0.in" the ':' belongs to the naming
  // path A0.rtc, which leaves no ':' to part two ends, so the whole form is refused. In "A0:B0.in"
  // nothing marks a path, so the ':' parts the ends and only 'A0' is blamed.
  const Case cases[] = {
      {"A0.out:B0.in", "A0|out B0|in []"},
      {"  A0.out : B0.in ( buffer.length = 4 &subscription_type=new ) ",
       "A0|out B0|in [buffer.length=4 subscription_type=new]"},
      {"A0.out:B0.in(a=1&&b=)", "A0|out B0|in [a=1 b=]"},
      {"A0.out:B0.in()", "A0|out B0|in []"},
      // The instance is what comes before the last dot.
      {"my.comp0.out:B0.in", "my.comp0|out B0|in []"},
      // A naming path's ':' joins it to its port.
      {"host.host_cxt/A0.rtc:out:B0.in", "@host.host_cxt/A0.rtc|out B0|in []"},
      {"A0.rtc:out:ctx/B0.rtc:in(k=v)", "@A0.rtc|out @ctx/B0.rtc|in [k=v]"},
      {"A0.out:host/B0:in", "A0|out @host/B0|in []"},
      {"A0.out:B0.in(x=1", "error: missing ')'"},
      {"A0.out:B0.in(x=1)y", "error: text after ')': 'y'"},
      {"A0.out:B0.in(x=1)(y=2)", "error: text after ')': '(y=2)'"},
      {"A0.out:B0.in(x=1&bare)", "error: option 'bare' is not key=value"},
      // The options are read first.
      {"A0(bare)", "error: option 'bare' is not key=value"},
      {"", "error: expected Instance.port:Instance.port"},
      {"A0.out", "error: expected Instance.port:Instance.port"},
      {"A0.out:B0.in:C0.x", "error: expected Instance.port:Instance.port"},
      {":B0.in", "error: expected Instance.port:Instance.port"},
      {"A0.rtc:B0.in", "error: expected Instance.port:Instance.port"},
      {"A0:B0.in", "error: 'A0' is not Instance.port"},
      {"A0.out:B0.", "error: 'B0.' is not Instance.port"},
      {"A0.out:.in", "error: '.in' is not Instance.port"},
      {"ctx/A0.rtc::B0.in", "error: 'ctx/A0.rtc:' is not Instance.port"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeConnection(c.text), c.expected) << c.text;
}

TEST(ConfigItems, ComponentItems) {
  struct Case {
    const char* text;
    const char* expected;  // "type [k=v ...]" in the order given, or "error: reason"
  };
  // A full id of five fields is cut down to its fourth: "RTC:Vendor:Controller:Pelorine:1.0" gives
  // Pelorine. With only three fields the text stays whole as the type. Empty pieces between '&'
  // are dropped, but a piece without a key or without '=' refuses the item.
  const Case cases[] = {
      {"Pelorine", "Pelorine []"},
      {" Pelorine ?instance_name= P &exec_cxt.periodic.rate=200&&",
       "Pelorine [instance_name=P exec_cxt.periodic.rate=200]"},
      {"RTC:Vendor:Controller:Pelorine:1.0?instance_name=P", "Pelorine [instance_name=P]"},
      {"RTC:Vendor:Controller", "RTC:Vendor:Controller []"},
      {"Pelorine?instance_name",
       "error: 'Pelorine?instance_name': option 'instance_name' is not key=value"},
      {"Pelorine?=P", "error: 'Pelorine?=P': option '=P' is not key=value"},
  };
  for (const Case& c : cases) {
    RTC::ComponentItem item;
    std::string error, result;
    if (RTC::parseComponentItem(c.text, item, error)) {
      result = item.type + " [";
      bool first = true;
      // Nested keys come back as full dotted names, such as exec_cxt.periodic.rate, so each can be
      // looked up again in the same arguments.
      for (const std::string& key : item.arguments.propertyNames()) {
        result += (first ? "" : " ") + key + "=" + item.arguments[key];
        first = false;
      }
      result += "]";
    } else {
      result = "error: " + error;
    }
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

TEST(ConfigItems, ModuleItems) {
  struct Case {
    const char* text;
    const char* expected;  // "file|entry" or "error: reason"
  };
  // An item without parentheses leaves the entry empty, while empty parentheses are refused. An
  // empty entry in an accepted item therefore means that none was given.
  const Case cases[] = {
      {"Pelorine.so", "Pelorine.so|"},
      {"lib/Pelorine.so(PelorineInit)", "lib/Pelorine.so|PelorineInit"},
      {"Pelorine.so ( PelorineInit ) ", "Pelorine.so|PelorineInit"},
      {"Pelorine.so(Init", "error: missing ')' in 'Pelorine.so(Init'"},
      {"Pelorine.so(Init)junk", "error: text after ')' in 'Pelorine.so(Init)junk': 'junk'"},
      {"Pelorine.so()", "error: 'Pelorine.so()' is not FILE or FILE(ENTRY)"},
      {"(PelorineInit)", "error: '(PelorineInit)' is not FILE or FILE(ENTRY)"},
  };
  for (const Case& c : cases) {
    RTC::ModuleItem item;
    std::string error;
    // The condition of ?: is complete before either branch runs, so item and error are read only
    // after the parser has filled them.
    const std::string result = RTC::parseModuleItem(c.text, item, error)
                                   ? item.file + "|" + item.entry
                                   : "error: " + error;
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

}  // namespace
