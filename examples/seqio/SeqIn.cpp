// SeqIn: reads every basic data type, one port each, and prints one line
// per sample: "<port>: <value>" for a scalar (characters and booleans as
// numbers, a wide string as its length), "<port>: <length> <first>" for a
// sequence.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/Manager.h>

// clang-format off
static const char* seqin_spec[] = {
    "implementation_id", "SeqIn",
    "type_name",         "SeqIn",
    "description",       "Reads every basic data type",
    "version",           "1.0.0",
    "vendor",            "examples",
    "category",          "example",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

// A wide string's length (wide text does not go to a narrow stream).
static unsigned long wideLength(const CORBA::WChar* text) {
  // Counts up to the terminating zero, which is not included: L"abc" gives 3, an empty text 0. The
  // text must not be null and must be terminated, as nothing else stops the loop.
  unsigned long n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Each data type has a pair of members, a sample and the port that fills it. A further type needs
// a change in four places: the pair below, the constructor, onInitialize and a loop in onExecute.
class SeqIn : public RTC::DataFlowComponentBase {
 public:
  // Ties each port to its sample variable. The samples get no value here, so their contents mean
  // something only after a read() on their port.
  SeqIn(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_stateIn("State", m_state),
        m_shortIn("Short", m_short),
        m_longIn("Long", m_long),
        m_ushortIn("UShort", m_ushort),
        m_ulongIn("ULong", m_ulong),
        m_floatIn("Float", m_float),
        m_doubleIn("Double", m_double),
        m_charIn("Char", m_char),
        m_wcharIn("WChar", m_wchar),
        m_booleanIn("Boolean", m_boolean),
        m_octetIn("Octet", m_octet),
        m_stringIn("String", m_string),
        m_wstringIn("WString", m_wstring),
        m_shortSeqIn("ShortSeq", m_shortSeq),
        m_longSeqIn("LongSeq", m_longSeq),
        m_ushortSeqIn("UShortSeq", m_ushortSeq),
        m_ulongSeqIn("ULongSeq", m_ulongSeq),
        m_floatSeqIn("FloatSeq", m_floatSeq),
        m_doubleSeqIn("DoubleSeq", m_doubleSeq),
        m_charSeqIn("CharSeq", m_charSeq),
        m_wcharSeqIn("WCharSeq", m_wcharSeq),
        m_booleanSeqIn("BooleanSeq", m_booleanSeq),
        m_octetSeqIn("OctetSeq", m_octetSeq),
        m_stringSeqIn("StringSeq", m_stringSeq),
        m_wstringSeqIn("WStringSeq", m_wstringSeq) {}

  virtual RTC::ReturnCode_t onInitialize() {
    // The names repeat those given to the ports in the constructor; keep both the same, as the
    // lines printed in onExecute use them too.
    addInPort("State", m_stateIn);
    addInPort("Short", m_shortIn);
    addInPort("Long", m_longIn);
    addInPort("UShort", m_ushortIn);
    addInPort("ULong", m_ulongIn);
    addInPort("Float", m_floatIn);
    addInPort("Double", m_doubleIn);
    addInPort("Char", m_charIn);
    addInPort("WChar", m_wcharIn);
    addInPort("Boolean", m_booleanIn);
    addInPort("Octet", m_octetIn);
    addInPort("String", m_stringIn);
    addInPort("WString", m_wstringIn);
    addInPort("ShortSeq", m_shortSeqIn);
    addInPort("LongSeq", m_longSeqIn);
    addInPort("UShortSeq", m_ushortSeqIn);
    addInPort("ULongSeq", m_ulongSeqIn);
    addInPort("FloatSeq", m_floatSeqIn);
    addInPort("DoubleSeq", m_doubleSeqIn);
    addInPort("CharSeq", m_charSeqIn);
    addInPort("WCharSeq", m_wcharSeqIn);
    addInPort("BooleanSeq", m_booleanSeqIn);
    addInPort("OctetSeq", m_octetSeqIn);
    addInPort("StringSeq", m_stringSeqIn);
    addInPort("WStringSeq", m_wstringSeqIn);
    return RTC::RTC_OK;
  }

  // Empties the ports one after another in a fixed order, so the output is grouped by port and
  // does not show the order of arrival across ports: a Short that came before a State is printed
  // after it when both wait in the same cycle. There is no sleep here; the execution context alone
  // sets the pace.
  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    // A loop and not a single test, so that several samples waiting on a port are all printed in
    // this cycle. The ports further down wait until this one has nothing new.
    while (m_stateIn.isNew()) {
      m_stateIn.read();
      std::cout << "State: " << m_state.data << std::endl;
    }
    while (m_shortIn.isNew()) {
      m_shortIn.read();
      std::cout << "Short: " << m_short.data << std::endl;
    }
    while (m_longIn.isNew()) {
      m_longIn.read();
      std::cout << "Long: " << m_long.data << std::endl;
    }
    while (m_ushortIn.isNew()) {
      m_ushortIn.read();
      std::cout << "UShort: " << m_ushort.data << std::endl;
    }
    while (m_ulongIn.isNew()) {
      m_ulongIn.read();
      std::cout << "ULong: " << m_ulong.data << std::endl;
    }
    while (m_floatIn.isNew()) {
      m_floatIn.read();
      std::cout << "Float: " << m_float.data << std::endl;
    }
    while (m_doubleIn.isNew()) {
      m_doubleIn.read();
      // The stream's default precision is six significant digits, so 3.14159265 is printed as
      // 3.14159. The same holds for the floats and for both floating-point sequences.
      std::cout << "Double: " << m_double.data << std::endl;
    }
    while (m_charIn.isNew()) {
      m_charIn.read();
      std::cout << "Char: " << m_char.data << std::endl;
    }
    while (m_wcharIn.isNew()) {
      m_wcharIn.read();
      // The cast prints the character's code, 65 for L'A', since a narrow stream does not print
      // wide characters as text.
      std::cout << "WChar: " << static_cast<long>(m_wchar.data) << std::endl;
    }
    while (m_booleanIn.isNew()) {
      m_booleanIn.read();
      // The parentheses are needed because << binds tighter than the conditional operator.
      std::cout << "Boolean: " << (m_boolean.data ? 1 : 0) << std::endl;
    }
    while (m_octetIn.isNew()) {
      m_octetIn.read();
      // An octet is an unsigned char, which the stream would print as a character; after the cast
      // a value of 65 appears as 65 and not as A.
      std::cout << "Octet: " << static_cast<int>(m_octet.data) << std::endl;
    }
    while (m_stringIn.isNew()) {
      m_stringIn.read();
      // The text is printed as it is, so a string with a newline in it takes more than one line of
      // output.
      std::cout << "String: " << m_string.data << std::endl;
    }
    while (m_wstringIn.isNew()) {
      m_wstringIn.read();
      std::cout << "WString: " << wideLength(m_wstring.data) << std::endl;
    }
    while (m_shortSeqIn.isNew()) {
      m_shortSeqIn.read();
      // The pattern for all the sequences below: the length always, the first element only if
      // there is one. A sequence of 7, 8, 9 prints "ShortSeq: 3 7", an empty one "ShortSeq: 0".
      std::cout << "ShortSeq: " << m_shortSeq.data.length();
      // Element 0 does not exist in an empty sequence, so the length is tested before the index is
      // used. The length can differ from sample to sample and is asked for again after each read.
      if (m_shortSeq.data.length() > 0) std::cout << " " << m_shortSeq.data[0];
      std::cout << std::endl;
    }
    while (m_longSeqIn.isNew()) {
      m_longSeqIn.read();
      std::cout << "LongSeq: " << m_longSeq.data.length();
      if (m_longSeq.data.length() > 0) std::cout << " " << m_longSeq.data[0];
      std::cout << std::endl;
    }
    while (m_ushortSeqIn.isNew()) {
      m_ushortSeqIn.read();
      std::cout << "UShortSeq: " << m_ushortSeq.data.length();
      if (m_ushortSeq.data.length() > 0) std::cout << " " << m_ushortSeq.data[0];
      std::cout << std::endl;
    }
    while (m_ulongSeqIn.isNew()) {
      m_ulongSeqIn.read();
      std::cout << "ULongSeq: " << m_ulongSeq.data.length();
      if (m_ulongSeq.data.length() > 0) std::cout << " " << m_ulongSeq.data[0];
      std::cout << std::endl;
    }
    while (m_floatSeqIn.isNew()) {
      m_floatSeqIn.read();
      std::cout << "FloatSeq: " << m_floatSeq.data.length();
      if (m_floatSeq.data.length() > 0) std::cout << " " << m_floatSeq.data[0];
      std::cout << std::endl;
    }
    while (m_doubleSeqIn.isNew()) {
      m_doubleSeqIn.read();
      std::cout << "DoubleSeq: " << m_doubleSeq.data.length();
      if (m_doubleSeq.data.length() > 0) std::cout << " " << m_doubleSeq.data[0];
      std::cout << std::endl;
    }
    while (m_charSeqIn.isNew()) {
      m_charSeqIn.read();
      std::cout << "CharSeq: " << m_charSeq.data.length();
      if (m_charSeq.data.length() > 0) std::cout << " " << m_charSeq.data[0];
      std::cout << std::endl;
    }
    while (m_wcharSeqIn.isNew()) {
      m_wcharSeqIn.read();
      std::cout << "WCharSeq: " << m_wcharSeq.data.length();
      // Cast for the same reason as the single wide character: the code is printed.
      if (m_wcharSeq.data.length() > 0) std::cout << " " << static_cast<long>(m_wcharSeq.data[0]);
      std::cout << std::endl;
    }
    while (m_booleanSeqIn.isNew()) {
      m_booleanSeqIn.read();
      std::cout << "BooleanSeq: " << m_booleanSeq.data.length();
      if (m_booleanSeq.data.length() > 0) std::cout << " " << (m_booleanSeq.data[0] ? 1 : 0);
      std::cout << std::endl;
    }
    while (m_octetSeqIn.isNew()) {
      m_octetSeqIn.read();
      std::cout << "OctetSeq: " << m_octetSeq.data.length();
      // Without the cast the first octet would come out as a character, as with the single octet.
      if (m_octetSeq.data.length() > 0) std::cout << " " << static_cast<int>(m_octetSeq.data[0]);
      std::cout << std::endl;
    }
    while (m_stringSeqIn.isNew()) {
      m_stringSeqIn.read();
      std::cout << "StringSeq: " << m_stringSeq.data.length();
      // Prints the whole first string, not its first character.
      if (m_stringSeq.data.length() > 0) std::cout << " " << m_stringSeq.data[0];
      std::cout << std::endl;
    }
    while (m_wstringSeqIn.isNew()) {
      m_wstringSeqIn.read();
      std::cout << "WStringSeq: " << m_wstringSeq.data.length();
      // Two different lengths on one line: first the number of strings, then the number of
      // characters in the first one. Two strings beginning with L"abc" print "WStringSeq: 2 3".
      if (m_wstringSeq.data.length() > 0) std::cout << " " << wideLength(m_wstringSeq.data[0]);
      std::cout << std::endl;
    }
    return RTC::RTC_OK;
  }

 protected:
  // In each pair the sample stands before its port. Members are constructed in the order of
  // declaration and destroyed in reverse, so the variable a port refers to exists before the port
  // and outlives it.
  RTC::TimedState m_state;
  RTC::InPort<RTC::TimedState> m_stateIn;
  RTC::TimedShort m_short;
  RTC::InPort<RTC::TimedShort> m_shortIn;
  RTC::TimedLong m_long;
  RTC::InPort<RTC::TimedLong> m_longIn;
  RTC::TimedUShort m_ushort;
  RTC::InPort<RTC::TimedUShort> m_ushortIn;
  RTC::TimedULong m_ulong;
  RTC::InPort<RTC::TimedULong> m_ulongIn;
  RTC::TimedFloat m_float;
  RTC::InPort<RTC::TimedFloat> m_floatIn;
  RTC::TimedDouble m_double;
  RTC::InPort<RTC::TimedDouble> m_doubleIn;
  RTC::TimedChar m_char;
  RTC::InPort<RTC::TimedChar> m_charIn;
  RTC::TimedWChar m_wchar;
  RTC::InPort<RTC::TimedWChar> m_wcharIn;
  RTC::TimedBoolean m_boolean;
  RTC::InPort<RTC::TimedBoolean> m_booleanIn;
  RTC::TimedOctet m_octet;
  RTC::InPort<RTC::TimedOctet> m_octetIn;
  RTC::TimedString m_string;
  RTC::InPort<RTC::TimedString> m_stringIn;
  RTC::TimedWString m_wstring;
  RTC::InPort<RTC::TimedWString> m_wstringIn;
  RTC::TimedShortSeq m_shortSeq;
  RTC::InPort<RTC::TimedShortSeq> m_shortSeqIn;
  RTC::TimedLongSeq m_longSeq;
  RTC::InPort<RTC::TimedLongSeq> m_longSeqIn;
  RTC::TimedUShortSeq m_ushortSeq;
  RTC::InPort<RTC::TimedUShortSeq> m_ushortSeqIn;
  RTC::TimedULongSeq m_ulongSeq;
  RTC::InPort<RTC::TimedULongSeq> m_ulongSeqIn;
  RTC::TimedFloatSeq m_floatSeq;
  RTC::InPort<RTC::TimedFloatSeq> m_floatSeqIn;
  RTC::TimedDoubleSeq m_doubleSeq;
  RTC::InPort<RTC::TimedDoubleSeq> m_doubleSeqIn;
  RTC::TimedCharSeq m_charSeq;
  RTC::InPort<RTC::TimedCharSeq> m_charSeqIn;
  RTC::TimedWCharSeq m_wcharSeq;
  RTC::InPort<RTC::TimedWCharSeq> m_wcharSeqIn;
  RTC::TimedBooleanSeq m_booleanSeq;
  RTC::InPort<RTC::TimedBooleanSeq> m_booleanSeqIn;
  RTC::TimedOctetSeq m_octetSeq;
  RTC::InPort<RTC::TimedOctetSeq> m_octetSeqIn;
  RTC::TimedStringSeq m_stringSeq;
  RTC::InPort<RTC::TimedStringSeq> m_stringSeqIn;
  RTC::TimedWStringSeq m_wstringSeq;
  RTC::InPort<RTC::TimedWStringSeq> m_wstringSeqIn;
};

extern "C" {
// Has C linkage so that its name stays unmangled and can be looked up in the loaded library. It
// only registers how to create and delete the component; no SeqIn is made here.
void SeqInInit(RTC::Manager* manager) {
  coil::Properties profile(seqin_spec);
  manager->registerFactory(profile, RTC::Create<SeqIn>, RTC::Delete<SeqIn>);
}
}
