/*
 * Builds one GIOP 1.2 request octet by octet, sends it over a plain TCP socket and picks the
 * status out of the reply. The IOR text is turned back into octets and read by a bounds-checked
 * CDR reader until an IIOP profile gives host, port and object key. Header and body are written
 * separately, and the message size is filled in once both are in place. A malformed IOR, a failed
 * connect or a short write throws, while a missing or unexpected reply gives -1.
 */
#include "RawGiop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace remotetest {

// Padding counts from the start of the message, hence the origin. With origin 12 and 10 octets
// written the position is 22, so align(4) adds two zeros to reach 24.
void RawCdr::align(std::size_t n) {
  while ((m_origin + m_bytes.size()) % n) m_bytes.push_back(0);
}

void RawCdr::ulong(std::uint32_t v) {
  align(4);
  for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void RawCdr::string(const std::string& s) {
  // The CDR length of a string includes its terminating zero: "put" is sent as length 4 and four
  // octets.
  ulong(static_cast<std::uint32_t>(s.size() + 1));
  m_bytes.insert(m_bytes.end(), s.begin(), s.end());
  m_bytes.push_back(0);
}

namespace {

// Reads CDR from an encapsulation (its first octet says the byte order).
class Reader {
 public:
  // Reading starts after the byte-order octet, but alignment is still measured from that octet, as
  // an encapsulation requires. An empty range at the end of the data makes at() throw.
  Reader(const std::vector<std::uint8_t>& data, std::size_t begin, std::size_t end)
      : m_data(data), m_begin(begin), m_pos(begin + 1), m_end(end), m_little(data.at(begin) == 1) {}
  std::uint32_t ulong() {
    align(4);
    need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= std::uint32_t(m_data[m_pos + i]) << (8 * (m_little ? i : 3 - i));
    m_pos += 4;
    return v;
  }
  std::uint16_t ushort() {
    align(2);
    need(2);
    const std::uint16_t v = m_little ? (m_data[m_pos] | m_data[m_pos + 1] << 8)
                                     : (m_data[m_pos] << 8 | m_data[m_pos + 1]);
    m_pos += 2;
    return v;
  }
  std::string string() {
    const std::uint32_t n = ulong();
    need(n);
    // Drops the terminating zero that the length includes; a length of 0 gives an empty string
    // instead of wrapping around.
    std::string s(m_data.begin() + m_pos, m_data.begin() + m_pos + (n ? n - 1 : 0));
    m_pos += n;
    return s;
  }
  std::vector<std::uint8_t> octets() {
    const std::uint32_t n = ulong();
    need(n);
    std::vector<std::uint8_t> v(m_data.begin() + m_pos, m_data.begin() + m_pos + n);
    m_pos += n;
    return v;
  }
  std::size_t pos() const { return m_pos; }
  void skip(std::size_t n) { m_pos += n; }
  void octet() { ++m_pos; }

 private:
  void align(std::size_t n) {
    while ((m_pos - m_begin) % n) ++m_pos;
  }
  void need(std::size_t n) const {
    if (m_pos + n > m_end) throw std::runtime_error("IOR too short");
  }
  const std::vector<std::uint8_t>& m_data;
  std::size_t m_begin, m_pos, m_end;
  bool m_little;
};

struct Address {
  std::string host;
  int port;
  std::vector<std::uint8_t> key;
};

Address parseIor(const std::string& ior) {
  std::vector<std::uint8_t> data;
  // Starts after the four characters "IOR:" and turns two hex digits at a time into one octet.
  for (std::size_t i = 4; i + 1 < ior.size(); i += 2)
    data.push_back(static_cast<std::uint8_t>(std::stoul(ior.substr(i, 2), nullptr, 16)));
  Reader top(data, 0, data.size());
  top.string();  // the type id
  const std::uint32_t profiles = top.ulong();
  for (std::uint32_t p = 0; p < profiles; ++p) {
    const std::uint32_t tag = top.ulong();
    const std::uint32_t length = top.ulong();
    const std::size_t start = top.pos();
    if (tag == 0) {  // IIOP
      // The profile body is an encapsulation of its own, with its own byte order and alignment
      // origin, so it gets a new Reader.
      Reader profile(data, start, start + length);
      profile.octet();  // version major
      profile.octet();  // version minor
      Address address;
      address.host = profile.string();
      address.port = profile.ushort();
      address.key = profile.octets();
      return address;
    }
    top.skip(length);
  }
  throw std::runtime_error("no IIOP profile in the IOR");
}

}  // namespace

int rawRequest(const std::string& ior, const std::string& operation, const RawCdr& body,
               double seconds) {
  const Address address = parseIor(ior);
  // The request header, from offset 12 (after the GIOP header).
  RawCdr header(12);
  header.ulong(1);  // request id
  header.octet(3);  // response expected
  header.octet(0);
  header.octet(0);
  header.octet(0);
  header.octet(0);  // target: KeyAddr (a short)
  header.octet(0);
  header.ulong(static_cast<std::uint32_t>(address.key.size()));
  for (std::uint8_t b : address.key) header.octet(b);
  header.string(operation);
  header.ulong(0);  // no service contexts
  // A GIOP 1.2 body starts on an 8-octet boundary of the message, and the body's own alignment
  // relies on it.
  header.align(8);
  std::vector<std::uint8_t> message = {'G', 'I', 'O', 'P', 1, 2, 1, 0, 0, 0, 0, 0};
  message.insert(message.end(), header.bytes().begin(), header.bytes().end());
  message.insert(message.end(), body.bytes().begin(), body.bytes().end());
  // The size field at octets 8 to 11 leaves out the 12-octet GIOP header.
  const std::uint32_t size = static_cast<std::uint32_t>(message.size() - 12);
  for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(address.port));
  inet_pton(AF_INET, address.host.c_str(), &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to " + address.host);
  }
  if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
    close(fd);
    throw std::runtime_error("short write");
  }
  // The reply: its GIOP header, request id, then the reply status.
  std::vector<std::uint8_t> reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (reply.size() < 20 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 50 ms brings the loop back to the deadline check even when the peer
    // stays silent.
    if (poll(&p, 1, 50) <= 0) continue;
    std::uint8_t chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    reply.insert(reply.end(), chunk, chunk + n);
  }
  close(fd);
  if (reply.size() < 20 || reply[7] != 1) return -1;  // message type 1: Reply
  // The status starts at 16: 12 octets of GIOP header and 4 of request id.
  return reply[16] | reply[17] << 8;
}

}  // namespace remotetest
