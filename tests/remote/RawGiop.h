// A peer that writes GIOP by hand, to send what an ORB's own marshalling
// never would (or takes hours to build): requests to an object named by its
// IOR, with a body of raw octets.
#ifndef REMOTE_RAWGIOP_H
#define REMOTE_RAWGIOP_H

#include <cstdint>
#include <string>
#include <vector>

namespace remotetest {

// Little-endian CDR, aligned from the start of what it writes.
class RawCdr {
 public:
  explicit RawCdr(std::size_t origin = 0) : m_origin(origin) {}
  void align(std::size_t n);
  void octet(std::uint8_t v) { m_bytes.push_back(v); }
  void ulong(std::uint32_t v);
  void string(const std::string& s);
  const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

 private:
  std::size_t m_origin;  // where these octets start in the message
  std::vector<std::uint8_t> m_bytes;
};

// Sends one GIOP 1.2 request for `operation` with `body` (the octets after
// the request header, 8-aligned) to the object behind `ior`, and waits up
// to `seconds` for the reply. The reply status (0 no exception, 1 user, 2
// system exception), or -1 when no reply came in time.
int rawRequest(const std::string& ior, const std::string& operation, const RawCdr& body,
               double seconds);

}  // namespace remotetest

#endif
