// SeqOut: writes every basic data type, one port each, a counter n in each
// sample: the scalars carry n (a character 'a' + n % 26, a boolean n odd, a
// text "n"), the sequences three elements from n on.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>

// clang-format off
static const char* seqout_spec[] = {
    "implementation_id", "SeqOut",
    "type_name",         "SeqOut",
    "description",       "Writes every basic data type",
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

class SeqOut : public RTC::DataFlowComponentBase {
 public:
  // Each port is built with its name and the sample member it sends. The samples are declared
  // ahead of their ports, so a port is bound to a sample that already exists.
  SeqOut(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_n(0),
        m_stateOut("State", m_state),
        m_shortOut("Short", m_short),
        m_longOut("Long", m_long),
        m_ushortOut("UShort", m_ushort),
        m_ulongOut("ULong", m_ulong),
        m_floatOut("Float", m_float),
        m_doubleOut("Double", m_double),
        m_charOut("Char", m_char),
        m_wcharOut("WChar", m_wchar),
        m_booleanOut("Boolean", m_boolean),
        m_octetOut("Octet", m_octet),
        m_stringOut("String", m_string),
        m_wstringOut("WString", m_wstring),
        m_shortSeqOut("ShortSeq", m_shortSeq),
        m_longSeqOut("LongSeq", m_longSeq),
        m_ushortSeqOut("UShortSeq", m_ushortSeq),
        m_ulongSeqOut("ULongSeq", m_ulongSeq),
        m_floatSeqOut("FloatSeq", m_floatSeq),
        m_doubleSeqOut("DoubleSeq", m_doubleSeq),
        m_charSeqOut("CharSeq", m_charSeq),
        m_wcharSeqOut("WCharSeq", m_wcharSeq),
        m_booleanSeqOut("BooleanSeq", m_booleanSeq),
        m_octetSeqOut("OctetSeq", m_octetSeq),
        m_stringSeqOut("StringSeq", m_stringSeq),
        m_wstringSeqOut("WStringSeq", m_wstringSeq) {}

  // The names repeat those given to the port constructors and must stay the same in both places. A
  // new data type needs five edits that agree: the sample and port members, the constructor entry,
  // this registration, the fill in onExecute() and the write() at its end.
  virtual RTC::ReturnCode_t onInitialize() {
    addOutPort("State", m_stateOut);
    addOutPort("Short", m_shortOut);
    addOutPort("Long", m_longOut);
    addOutPort("UShort", m_ushortOut);
    addOutPort("ULong", m_ulongOut);
    addOutPort("Float", m_floatOut);
    addOutPort("Double", m_doubleOut);
    addOutPort("Char", m_charOut);
    addOutPort("WChar", m_wcharOut);
    addOutPort("Boolean", m_booleanOut);
    addOutPort("Octet", m_octetOut);
    addOutPort("String", m_stringOut);
    addOutPort("WString", m_wstringOut);
    addOutPort("ShortSeq", m_shortSeqOut);
    addOutPort("LongSeq", m_longSeqOut);
    addOutPort("UShortSeq", m_ushortSeqOut);
    addOutPort("ULongSeq", m_ulongSeqOut);
    addOutPort("FloatSeq", m_floatSeqOut);
    addOutPort("DoubleSeq", m_doubleSeqOut);
    addOutPort("CharSeq", m_charSeqOut);
    addOutPort("WCharSeq", m_wcharSeqOut);
    addOutPort("BooleanSeq", m_booleanSeqOut);
    addOutPort("OctetSeq", m_octetSeqOut);
    addOutPort("StringSeq", m_stringSeqOut);
    addOutPort("WStringSeq", m_wstringSeqOut);
    return RTC::RTC_OK;
  }

  // One cycle fills all samples from a single n and only then writes the ports, so the values of
  // one cycle belong together. The first cycle has n = 1: Short 1, Float 1.5, Double 1.25, Char
  // 'b', Boolean true, String "1", and ShortSeq 1, 2, 3.
  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    // Incrementing before use makes the first sample 1, not 0. Nothing in the class resets the
    // counter, so deactivating and activating the component again carries on from the last n.
    const long n = ++m_n;
    std::ostringstream text;
    text << n;
    std::wostringstream wtext;
    wtext << n;
    // State and Short hold 16 bits, so the cast keeps the low bits of a large n: 32767 is followed
    // by -32768, while Long goes on to 32768.
    m_state.data = static_cast<CORBA::Short>(n);
    m_short.data = static_cast<CORBA::Short>(n);
    m_long.data = n;
    // Unsigned 16 bits wrap modulo 65536: n = 65536 is sent as 0.
    m_ushort.data = static_cast<CORBA::UShort>(n);
    m_ulong.data = n;
    // The half is exact in binary, so a receiver can compare for equality. A float has 24
    // significant bits, so this holds up to 8388607.5; from n = 8388608 on the fraction is rounded
    // away.
    m_float.data = n + 0.5f;
    // A fraction other than Float's lets a receiver tell the two ports apart; 0.25 is exact in
    // binary too.
    m_double.data = n + 0.25;
    // The letters cycle with period 26: n = 25 gives 'z', n = 26 gives 'a' again.
    m_char.data = static_cast<char>('a' + n % 26);
    m_wchar.data = static_cast<CORBA::WChar>(L'a' + n % 26);
    // Comparing the remainder with 1 finds odd numbers only while n is not negative, which
    // counting up from 0 provides.
    m_boolean.data = n % 2 == 1;
    // An octet keeps n modulo 256, so 255 is followed by 0.
    m_octet.data = static_cast<CORBA::Octet>(n);
    // Assigning a const char* to a CORBA string member copies the text. That matters because the
    // temporary from text.str() is gone at the end of the statement.
    m_string.data = text.str().c_str();
    m_wstring.data = wtext.str().c_str();
    const CORBA::ULong len = 3;
    // A CORBA sequence must have its length set before its elements are indexed, so all the
    // length() calls precede the loop. From the second cycle on the length is already 3 and the
    // elements are overwritten.
    m_shortSeq.data.length(len);
    m_longSeq.data.length(len);
    m_ushortSeq.data.length(len);
    m_ulongSeq.data.length(len);
    m_floatSeq.data.length(len);
    m_doubleSeq.data.length(len);
    m_charSeq.data.length(len);
    m_wcharSeq.data.length(len);
    m_booleanSeq.data.length(len);
    m_octetSeq.data.length(len);
    m_stringSeq.data.length(len);
    m_wstringSeq.data.length(len);
    for (CORBA::ULong i = 0; i < len; ++i) {
      // With n = 25, v runs over 25, 26, 27, so CharSeq holds 'z', 'a', 'b' and BooleanSeq true,
      // false, true. The narrowing rules of the scalars apply to each element on its own.
      const long v = n + i;
      m_shortSeq.data[i] = static_cast<CORBA::Short>(v);
      m_longSeq.data[i] = v;
      m_ushortSeq.data[i] = static_cast<CORBA::UShort>(v);
      m_ulongSeq.data[i] = v;
      m_floatSeq.data[i] = v + 0.5f;
      m_doubleSeq.data[i] = v + 0.25;
      m_charSeq.data[i] = static_cast<char>('a' + v % 26);
      m_wcharSeq.data[i] = static_cast<CORBA::WChar>(L'a' + v % 26);
      m_booleanSeq.data[i] = v % 2 == 1;
      m_octetSeq.data[i] = static_cast<CORBA::Octet>(v);
      m_stringSeq.data[i] = text.str().c_str();
      m_wstringSeq.data[i] = wtext.str().c_str();
    }
    // write() takes no argument: it sends what the bound sample holds at that moment, so each call
    // has to come after the sample's fill above.
    m_stateOut.write();
    m_shortOut.write();
    m_longOut.write();
    m_ushortOut.write();
    m_ulongOut.write();
    m_floatOut.write();
    m_doubleOut.write();
    m_charOut.write();
    m_wcharOut.write();
    m_booleanOut.write();
    m_octetOut.write();
    m_stringOut.write();
    m_wstringOut.write();
    m_shortSeqOut.write();
    m_longSeqOut.write();
    m_ushortSeqOut.write();
    m_ulongSeqOut.write();
    m_floatSeqOut.write();
    m_doubleSeqOut.write();
    m_charSeqOut.write();
    m_wcharSeqOut.write();
    m_booleanSeqOut.write();
    m_octetSeqOut.write();
    m_stringSeqOut.write();
    m_wstringSeqOut.write();
    return RTC::RTC_OK;
  }

 protected:
  // The n of the last cycle, 0 before the first; onExecute() alone changes it.
  long m_n;
  // Members come in pairs, sample first and port second. Members are destroyed in reverse order,
  // so a port goes before the sample it is bound to; keep that order when adding a pair.
  RTC::TimedState m_state;
  RTC::OutPort<RTC::TimedState> m_stateOut;
  RTC::TimedShort m_short;
  RTC::OutPort<RTC::TimedShort> m_shortOut;
  RTC::TimedLong m_long;
  RTC::OutPort<RTC::TimedLong> m_longOut;
  RTC::TimedUShort m_ushort;
  RTC::OutPort<RTC::TimedUShort> m_ushortOut;
  RTC::TimedULong m_ulong;
  RTC::OutPort<RTC::TimedULong> m_ulongOut;
  RTC::TimedFloat m_float;
  RTC::OutPort<RTC::TimedFloat> m_floatOut;
  RTC::TimedDouble m_double;
  RTC::OutPort<RTC::TimedDouble> m_doubleOut;
  RTC::TimedChar m_char;
  RTC::OutPort<RTC::TimedChar> m_charOut;
  RTC::TimedWChar m_wchar;
  RTC::OutPort<RTC::TimedWChar> m_wcharOut;
  RTC::TimedBoolean m_boolean;
  RTC::OutPort<RTC::TimedBoolean> m_booleanOut;
  RTC::TimedOctet m_octet;
  RTC::OutPort<RTC::TimedOctet> m_octetOut;
  RTC::TimedString m_string;
  RTC::OutPort<RTC::TimedString> m_stringOut;
  RTC::TimedWString m_wstring;
  RTC::OutPort<RTC::TimedWString> m_wstringOut;
  RTC::TimedShortSeq m_shortSeq;
  RTC::OutPort<RTC::TimedShortSeq> m_shortSeqOut;
  RTC::TimedLongSeq m_longSeq;
  RTC::OutPort<RTC::TimedLongSeq> m_longSeqOut;
  RTC::TimedUShortSeq m_ushortSeq;
  RTC::OutPort<RTC::TimedUShortSeq> m_ushortSeqOut;
  RTC::TimedULongSeq m_ulongSeq;
  RTC::OutPort<RTC::TimedULongSeq> m_ulongSeqOut;
  RTC::TimedFloatSeq m_floatSeq;
  RTC::OutPort<RTC::TimedFloatSeq> m_floatSeqOut;
  RTC::TimedDoubleSeq m_doubleSeq;
  RTC::OutPort<RTC::TimedDoubleSeq> m_doubleSeqOut;
  RTC::TimedCharSeq m_charSeq;
  RTC::OutPort<RTC::TimedCharSeq> m_charSeqOut;
  RTC::TimedWCharSeq m_wcharSeq;
  RTC::OutPort<RTC::TimedWCharSeq> m_wcharSeqOut;
  RTC::TimedBooleanSeq m_booleanSeq;
  RTC::OutPort<RTC::TimedBooleanSeq> m_booleanSeqOut;
  RTC::TimedOctetSeq m_octetSeq;
  RTC::OutPort<RTC::TimedOctetSeq> m_octetSeqOut;
  RTC::TimedStringSeq m_stringSeq;
  RTC::OutPort<RTC::TimedStringSeq> m_stringSeqOut;
  RTC::TimedWStringSeq m_wstringSeq;
  RTC::OutPort<RTC::TimedWStringSeq> m_wstringSeqOut;
};

extern "C" {
// C linkage keeps the symbol name unmangled, so the function can be looked up by name in a loaded
// module. It creates no component, but registers the functions that create and delete one.
void SeqOutInit(RTC::Manager* manager) {
  coil::Properties profile(seqout_spec);
  manager->registerFactory(profile, RTC::Create<SeqOut>, RTC::Delete<SeqOut>);
}
}
