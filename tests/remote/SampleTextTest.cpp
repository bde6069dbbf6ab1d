// What rtm-ctl print makes of the octets a writer puts: each type it shows,
// both byte orders, and octets it must refuse or escape.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <gtest/gtest.h>
#include <rtm/detail/DataTypeCode.h>

#include <map>

#include "SampleText.h"

namespace {

// Strings are marshalled through the ORB's code sets.
const CORBA::ORB_var kOrb = [] {
  int argc = 0;
  return CORBA::ORB_init(argc, nullptr);
}();

template <class Sample>
std::vector<unsigned char> encoded(const Sample& sample, bool little = true) {
  cdrMemoryStream stream(0, true);  // cleared: omniORB leaves padding as it finds it
  RTC::encodeCdr(sample, little, stream);
  const unsigned char* octets = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(octets, octets + stream.bufSize());
}

// The type codes by repository id, as a writer's profile gives them.
CORBA::TypeCode_ptr typeCode(const std::string& id) {
  static const std::map<std::string, CORBA::TypeCode_ptr> types = {
      {"IDL:RTC/TimedDoubleSeq:1.0", RTC::dataTypeCode<RTC::TimedDoubleSeq>()},
      {"IDL:RTC/TimedULong:1.0", RTC::dataTypeCode<RTC::TimedULong>()},
      {"IDL:RTC/TimedLong:1.0", RTC::dataTypeCode<RTC::TimedLong>()},
      {"IDL:RTC/TimedShort:1.0", RTC::dataTypeCode<RTC::TimedShort>()},
      {"IDL:RTC/TimedString:1.0", RTC::dataTypeCode<RTC::TimedString>()},
      {"IDL:RTC/TimedWString:1.0", RTC::dataTypeCode<RTC::TimedWString>()},
      {"IDL:RTC/TimedBooleanSeq:1.0", RTC::dataTypeCode<RTC::TimedBooleanSeq>()},
      {"IDL:RTC/TimedCharSeq:1.0", RTC::dataTypeCode<RTC::TimedCharSeq>()},
      {"IDL:RTC/TimedOctet:1.0", RTC::dataTypeCode<RTC::TimedOctet>()},
      {"IDL:RTC/TimedFloat:1.0", RTC::dataTypeCode<RTC::TimedFloat>()},
  };
  return types.at(id);
}

std::string text(const std::string& type, const std::vector<unsigned char>& octets,
                 bool little = true) {
  const RTC::CdrLayout layout(typeCode(type));
  std::string out;
  return rtmctl::sampleText(layout, octets.data(), octets.size(), little, out) ? out : "(refused)";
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
  RTC::TimedWString wide;
  wide.tm = at(4, 0);
  wide.data = CORBA::wstring_dup(L"h\u00e9\u20ac");
  RTC::TimedBooleanSeq flags;
  flags.tm = at(5, 0);
  flags.data.length(2);
  flags.data[0] = true;
  flags.data[1] = false;
  RTC::TimedCharSeq chars;
  chars.tm = at(6, 0);
  chars.data.length(2);
  chars.data[0] = 'a';
  chars.data[1] = '\n';
  RTC::TimedOctet octet;
  octet.tm = at(8, 0);
  octet.data = 200;
  RTC::TimedFloat real;
  real.tm = at(9, 0);
  real.data = 0.25f;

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
      // Wide strings as UTF-8, escaped like any other non-ASCII octet.
      {"IDL:RTC/TimedWString:1.0", encoded(wide), "4.000000000 \"h\\xc3\\xa9\\xe2\\x82\\xac\""},
      {"IDL:RTC/TimedBooleanSeq:1.0", encoded(flags), "5.000000000 true false"},
      {"IDL:RTC/TimedCharSeq:1.0", encoded(chars), "6.000000000 \"a\" \"\\x0a\""},
      {"IDL:RTC/TimedOctet:1.0", encoded(octet), "8.000000000 200"},
      {"IDL:RTC/TimedFloat:1.0", encoded(real), "9.000000000 0.25"},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(text("IDL:RTC/TimedFloat:1.0", octets), "(refused)");
}

// A peer's string reaches a terminal: no escape sequences, no line breaks.
TEST(SampleText, StringsCannotDriveTheTerminal) {
  RTC::TimedString str;
  str.tm = at(0, 0);
  str.data = "a\x1b[2J\nb\\\xc3\xa9";
  EXPECT_EQ(text("IDL:RTC/TimedString:1.0", encoded(str)),
            "0.000000000 \"a\\x1b[2J\\x0ab\\\\\\xc3\\xa9\"");
}
