// The same ports with the data types first: they build, connect and carry
// a sample.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
  RTC::TimedDouble sent, received;
  RTC::OutPort<RTC::TimedDouble> out("out", sent);
  RTC::InPort<RTC::TimedDouble> in("in", received);
  std::string error;
  if (!out.connect(in, coil::Properties(), error)) {
    std::fprintf(stderr, "connect: %s\n", error.c_str());
    return 1;
  }
  sent.tm.sec = 3;
  sent.data = 0.5;
  if (!out.write() || !in.isNew() || !in.read()) return 1;
  if (std::strcmp(in.dataType(), "IDL:RTC/TimedDouble:1.0") != 0) return 1;
  return received.tm.sec == 3 && received.data == 0.5 ? 0 : 1;
}
