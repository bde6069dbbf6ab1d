// What rtm-ctl print makes of the octets a writer puts: each type it shows,
// both byte orders, and octets it must refuse or escape.
#include <SampleCodec.h>
#include <gtest/gtest.h>

#include "SampleText.h"

namespace {

template <class Sample>
std::vector<unsigned char> encoded(const Sample& sample, bool little = true) {
  std::vector<unsigned char> out;
  RTC::encodeSample(sample, little, out);
  return out;
}

std::string text(const std::string& type, const std::vector<unsigned char>& octets,
                 bool little = true) {
  std::string out;
  return rtmctl::sampleText(type, octets.data(), octets.size(), little, out) ? out : "(refused)";
}

RTC::Time at(unsigned long sec, unsigned long nsec) {
  RTC::Time t;
  t.sec = sec;
  t.nsec = nsec;
  return t;
}

}  // namespace

TEST(SampleText, EachTypeAsTimeThenValues) {
  RTC::TimedDoubleSeq seq;
  seq.tm = at(1700000006, 123456789);
  seq.data.length(3);
  seq.data[0] = 1.5;
  seq.data[1] = -2.25;
  seq.data[2] = 6.0;
  RTC::TimedULong ulong;
  ulong.tm = at(3, 5);
  ulong.data = 4294967295u;
  RTC::TimedLong slong;
  slong.tm = at(0, 0);
  slong.data = -123456;
  RTC::TimedShort sshort;
  sshort.tm = at(1, 999999999);
  sshort.data = -296;
  RTC::TimedString str;
  str.tm = at(2, 0);
  str.data = "mode \"B\"";
  RTC::TimedDoubleSeq empty;
  empty.tm = at(7, 0);

  const struct {
    const char* type;
    std::vector<unsigned char> octets;
    const char* shown;
  } cases[] = {
      {"IDL:RTC/TimedDoubleSeq:1.0", encoded(seq), "1700000006.123456789 1.5 -2.25 6"},
      {"IDL:RTC/TimedDoubleSeq:1.0", encoded(empty), "7.000000000"},
      {"IDL:RTC/TimedULong:1.0", encoded(ulong), "3.000000005 4294967295"},
      {"IDL:RTC/TimedLong:1.0", encoded(slong), "0.000000000 -123456"},
      {"IDL:RTC/TimedShort:1.0", encoded(sshort), "1.999999999 -296"},
      {"IDL:RTC/TimedString:1.0", encoded(str), "2.000000000 \"mode \\\"B\\\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(rtmctl::canShow(c.type)) << c.type;
    EXPECT_EQ(text(c.type, c.octets), c.shown) << c.type;
  }
  // The sender's byte order, as the connection says.
  EXPECT_EQ(text("IDL:RTC/TimedDoubleSeq:1.0", encoded(seq, false), false),
            "1700000006.123456789 1.5 -2.25 6");
}

TEST(SampleText, RefusesWhatIsNotASampleOfTheType) {
  RTC::TimedDoubleSeq seq;
  seq.tm = at(1, 2);
  seq.data.length(2);
  seq.data[0] = seq.data[1] = 1.0;
  std::vector<unsigned char> octets = encoded(seq);
  std::vector<unsigned char> cut(octets.begin(), octets.end() - 1);
  std::vector<unsigned char> longer = octets;
  longer.push_back(0);
  EXPECT_EQ(text("IDL:RTC/TimedDoubleSeq:1.0", cut), "(refused)");
  EXPECT_EQ(text("IDL:RTC/TimedDoubleSeq:1.0", longer), "(refused)");
  EXPECT_EQ(text("IDL:RTC/TimedULong:1.0", octets), "(refused)");
  // A type it has no decoder for is neither offered nor shown.
  EXPECT_FALSE(rtmctl::canShow("IDL:RTC/TimedFloat:1.0"));
  EXPECT_EQ(text("IDL:RTC/TimedFloat:1.0", octets), "(refused)");
  EXPECT_EQ(rtmctl::showableTypes().find("TimedFloat"), std::string::npos);
}

// A peer's string reaches a terminal: no escape sequences, no line breaks.
TEST(SampleText, StringsCannotDriveTheTerminal) {
  RTC::TimedString str;
  str.tm = at(0, 0);
  str.data = "a\x1b[2J\nb\\\xc3\xa9";
  EXPECT_EQ(text("IDL:RTC/TimedString:1.0", encoded(str)),
            "0.000000000 \"a\\x1b[2J\\x0ab\\\\\\xc3\\xa9\"");
}
