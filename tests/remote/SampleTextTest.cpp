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
  // Needed before the first test, for the string samples and also for the type codes that
  // NestedValuesByPath creates through kOrb.
  int argc = 0;
  return CORBA::ORB_init(argc, nullptr);
}();

// Plays the writer: the octets it returns are what text() is then asked to show. Little-endian
// unless told otherwise, the same default as text(), so a caller that changes one must change the
// other.
template <class Sample>
std::vector<unsigned char> encoded(const Sample& sample, bool little = true) {
  cdrMemoryStream stream(0, true);  // cleared: omniORB leaves padding as it finds it
  RTC::encodeCdr(sample, little, stream);
  const unsigned char* octets = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(octets, octets + stream.bufSize());
}

// The type codes by repository id, as a writer's profile gives them.
CORBA::TypeCode_ptr typeCode(const std::string& id) {
  // Filled at the first call and kept until the process ends. The pointer handed out is borrowed
  // from this map, so callers do not release it.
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
  // at() throws for an id that is not listed, so a mistyped id fails the test instead of giving a
  // nil type code. A test of another type needs an entry above.
  return types.at(id);
}

// Turns a refusal into a string, so accepted and refused samples can be checked with the same
// comparison. It cannot be mistaken for a shown sample, which starts with "tm=". Whatever
// sampleText left in out is dropped on refusal.
std::string text(const std::string& type, const std::vector<unsigned char>& octets,
                 bool little = true, const std::vector<std::string>& elementNames = {}) {
  const RTC::CdrLayout layout(typeCode(type));
  std::string out;
  return rtmctl::sampleText(layout, octets.data(), octets.size(), little, elementNames, out)
             ? out
             : "(refused)";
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
  // 5 ns must show as .000000005: the fraction is filled with zeros to nine digits, or it would
  // read as half a second.
  ulong.tm = at(3, 5);
  // The largest unsigned value, which would show as -1 if it were taken as signed.
  ulong.data = 4294967295u;
  RTC::TimedLong slong;
  slong.tm = at(0, 0);
  slong.data = -123456;
  RTC::TimedShort sshort;
  sshort.tm = at(1, 999999999);
  sshort.data = -296;
  RTC::TimedString str;
  str.tm = at(2, 0);
  // The quotes in the value must come out with a backslash, since the shown string is itself in
  // quotes.
  str.data = "mode \"B\"";
  RTC::TimedDoubleSeq empty;
  // An empty sequence has no elements to show, so the expected text is the time alone, with no
  // data field.
  empty.tm = at(7, 0);
  RTC::TimedWString wide;
  wide.tm = at(4, 0);
  // The member takes over the string that wstring_dup allocates. The two characters after the h
  // are outside ASCII and become two and three octets in UTF-8, hence five escapes in the expected
  // text.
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
  // A line break as a single character goes through the same escaping as one inside a string.
  chars.data[1] = '\n';
  RTC::TimedOctet octet;
  octet.tm = at(8, 0);
  // An octet is a number here, not a character, and is shown unsigned: 200, not -56.
  octet.data = 200;
  RTC::TimedFloat real;
  real.tm = at(9, 0);
  // 0.25 is exact in binary, so the expected text does not depend on how a float is rounded.
  real.data = 0.25f;

  const struct {
    const char* type;
    std::vector<unsigned char> octets;
    const char* shown;
  } cases[] = {
      {"IDL:RTC/TimedDoubleSeq:1.0", encoded(seq),
       "tm=1700000006.123456789 data[0]=1.5 data[1]=-2.25 data[2]=6"},
      {"IDL:RTC/TimedDoubleSeq:1.0", encoded(empty), "tm=7.000000000"},
      {"IDL:RTC/TimedULong:1.0", encoded(ulong), "tm=3.000000005 data=4294967295"},
      {"IDL:RTC/TimedLong:1.0", encoded(slong), "tm=0.000000000 data=-123456"},
      {"IDL:RTC/TimedShort:1.0", encoded(sshort), "tm=1.999999999 data=-296"},
      {"IDL:RTC/TimedString:1.0", encoded(str), "tm=2.000000000 data=\"mode \\\"B\\\"\""},
      // Wide strings as UTF-8, escaped like any other non-ASCII octet.
      {"IDL:RTC/TimedWString:1.0", encoded(wide),
       "tm=4.000000000 data=\"h\\xc3\\xa9\\xe2\\x82\\xac\""},
      {"IDL:RTC/TimedBooleanSeq:1.0", encoded(flags), "tm=5.000000000 data[0]=true data[1]=false"},
      {"IDL:RTC/TimedCharSeq:1.0", encoded(chars),
       "tm=6.000000000 data[0]=\"a\" data[1]=\"\\x0a\""},
      {"IDL:RTC/TimedOctet:1.0", encoded(octet), "tm=8.000000000 data=200"},
      {"IDL:RTC/TimedFloat:1.0", encoded(real), "tm=9.000000000 data=0.25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.type, c.octets), c.shown) << c.type;
  }
  // The sender's byte order, as the connection says.
  EXPECT_EQ(text("IDL:RTC/TimedDoubleSeq:1.0", encoded(seq, false), false),
            "tm=1700000006.123456789 data[0]=1.5 data[1]=-2.25 data[2]=6");
}

TEST(SampleText, RefusesWhatIsNotASampleOfTheType) {
  RTC::TimedDoubleSeq seq;
  seq.tm = at(1, 2);
  seq.data.length(2);
  seq.data[0] = seq.data[1] = 1.0;
  std::vector<unsigned char> octets = encoded(seq);
  // The good sample is 16 + 2 * 8 = 32 octets long. This one has 31 and the next 33, so a length
  // that is off by one in either direction is refused.
  std::vector<unsigned char> cut(octets.begin(), octets.end() - 1);
  std::vector<unsigned char> longer = octets;
  longer.push_back(0);
  EXPECT_EQ(text("IDL:RTC/TimedDoubleSeq:1.0", cut), "(refused)");
  EXPECT_EQ(text("IDL:RTC/TimedDoubleSeq:1.0", longer), "(refused)");
  // Good octets under the wrong type: a TimedULong or a TimedFloat takes 12 octets, and these are
  // 32.
  EXPECT_EQ(text("IDL:RTC/TimedULong:1.0", octets), "(refused)");
  EXPECT_EQ(text("IDL:RTC/TimedFloat:1.0", octets), "(refused)");
}

// A peer's string reaches a terminal: no escape sequences, no line breaks.
TEST(SampleText, StringsCannotDriveTheTerminal) {
  RTC::TimedString str;
  str.tm = at(0, 0);
  // The escape character and the line break become \x1b and \x0a. The backslash is doubled, so a
  // string that really contains the four characters \x0a cannot be confused with an escaped line
  // break.
  str.data = "a\x1b[2J\nb\\\xc3\xa9";
  EXPECT_EQ(text("IDL:RTC/TimedString:1.0", encoded(str)),
            "tm=0.000000000 data=\"a\\x1b[2J\\x0ab\\\\\\xc3\\xa9\"");
}

// The arm's joint vectors name their elements after the joints; any other
// port, or a vector of another length, keeps the indices.
TEST(SampleText, ArmJointVectorsNameTheirJoints) {
  RTC::TimedDoubleSeq q;
  q.tm = at(0, 0);
  q.data.length(11);
  // Each element holds its own index, so the expected text shows which name belongs to which
  // position.
  for (CORBA::ULong i = 0; i < 11; ++i) q.data[i] = i;
  RTC::TimedDoubleSeq two;
  two.tm = at(0, 0);
  two.data.length(2);
  two.data[0] = 1;
  two.data[1] = 2;
  const std::string seq = "IDL:RTC/TimedDoubleSeq:1.0";
  EXPECT_EQ(text(seq, encoded(q), true, rtmctl::elementNamesFor("Tessavar0.q", seq)),
            "tm=0.000000000 data[1M1]=0 data[2M2]=1 data[3M2]=2 data[4M2]=3 data[4M1]=4 "
            "data[Idol_Gear]=5 data[Gripper_Left]=6 data[Pivot_Arm_L]=7 data[Servo_Gear]=8 "
            "data[Gripper_Right]=9 data[Pivot_Arm_R]=10");
  // The names depend on the port's last part being q or u, whether it follows a dot, a colon or
  // nothing, and on the type being TimedDoubleSeq. Probe0.q fails on the type, Probe0.qq on the
  // name.
  const struct {
    const char* port;
    const char* type;
    std::size_t names;
  } ports[] = {
      {"Pelorine0.u", "IDL:RTC/TimedDoubleSeq:1.0", 11},
      {"host_cxt/Tessavar0.rtc:q", "IDL:RTC/TimedDoubleSeq:1.0", 11},
      {"u", "IDL:RTC/TimedDoubleSeq:1.0", 11},
      {"Quandrel0.Analog", "IDL:RTC/TimedDoubleSeq:1.0", 0},
      {"Probe0.q", "IDL:RTC/TimedFloatSeq:1.0", 0},
      {"Probe0.qq", "IDL:RTC/TimedDoubleSeq:1.0", 0},
  };
  for (const auto& p : ports)
    EXPECT_EQ(rtmctl::elementNamesFor(p.port, p.type).size(), p.names) << p.port;
  // The port does get eleven names, but the sample has two values, so sampleText falls back to the
  // indices rather than naming some of them.
  EXPECT_EQ(text(seq, encoded(two), true, rtmctl::elementNamesFor("Pelorine0.u", seq)),
            "tm=0.000000000 data[0]=1 data[1]=2");
}

// Members of nested structs and sequences of structs, by their path.
TEST(SampleText, NestedValuesByPath) {
  CORBA::StructMemberSeq point;
  point.length(2);
  point[0].name = "x";
  // The member releases the type code it is given, so a shared constant has to be duplicated
  // first. Type codes fresh from the ORB, as for corners below, are handed over as they are.
  point[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_double);
  point[1].name = "y";
  point[1].type = CORBA::TypeCode::_duplicate(CORBA::_tc_double);
  CORBA::TypeCode_var pointType = kOrb->create_struct_tc("IDL:Test/Point:1.0", "Point", point);
  CORBA::StructMemberSeq shape;
  shape.length(3);
  shape[0].name = "tm";
  shape[0].type = CORBA::TypeCode::_duplicate(RTC::_tc_Time);
  shape[1].name = "corners";
  // A bound of 0 means unbounded, for the sequence and for the string after it.
  shape[1].type = kOrb->create_sequence_tc(0, pointType);
  shape[2].name = "label";
  shape[2].type = kOrb->create_string_tc(0);
  CORBA::TypeCode_var shapeType = kOrb->create_struct_tc("IDL:Test/Shape:1.0", "Shape", shape);

  cdrMemoryStream stream(0, true);
  // The sample by hand, in the order of shapeType: seconds, nanoseconds, the number of corners,
  // then x and y of each corner and the label. The stream itself aligns the first double from
  // octet 12 to 16.
  CORBA::ULong(1) >>= stream;
  CORBA::ULong(2) >>= stream;
  CORBA::ULong(2) >>= stream;
  for (const double v : {0.5, -1.0, 2.0, 3.0}) CORBA::Double(v) >>= stream;
  stream.marshalString("sq");
  const unsigned char* octets = static_cast<const unsigned char*>(stream.bufPtr());
  const std::uint16_t one = 1;  // the stream writes in the host's order
  const bool little = *reinterpret_cast<const unsigned char*>(&one) == 1;

  const RTC::CdrLayout layout(shapeType);
  std::vector<rtmctl::SampleField> fields;
  ASSERT_TRUE(rtmctl::sampleFields(layout, octets, stream.bufSize(), little, {}, fields));
  std::string shown;
  // A space follows every field, the last one too, which is why the expected text ends in one.
  for (const auto& f : fields) shown += f.name + "=" + f.value + " ";
  EXPECT_EQ(shown,
            "tm=1.000000002 corners[0].x=0.5 corners[0].y=-1 corners[1].x=2 corners[1].y=3 "
            "label=\"sq\" ");
}
