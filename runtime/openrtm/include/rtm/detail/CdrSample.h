// Samples between processes: the bare CDR encoding of the data type, as
// omniidl's operators marshal it, aligned from the first octet, with no
// byte-order octet (the connection's endian property says which order).
// Both ends work for any IDL type: the port's type code says how long
// every part may be, so a sample is checked against it before anything is
// unmarshalled, and a forged length costs nothing.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_CDRSAMPLE_H
#define RTM_DETAIL_CDRSAMPLE_H

#include <omniORB4/CORBA.h>
#include <rtm/Export.h>
#include <rtm/PortBase.h>
#include <rtm/detail/ConnectorEvents.h>
#include <rtm/detail/RingBuffer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace RTC {

class CdrVisitor;

// The layout of a data type's encoding, read once from its type code, and
// the walk of one sample along it.
class RTM_EXPORT CdrLayout {
 public:
  explicit CdrLayout(CORBA::TypeCode_ptr type);
  ~CdrLayout();

  // True when `data` holds exactly one sample of the type in the given
  // byte order: every length inside fits the octets that remain, and no
  // octet is left over. Kinds a data type rarely holds (unions, object
  // references, anys, value types, recursive types) are left to omniORB's
  // own checks.
  bool fits(const unsigned char* data, std::size_t length, bool littleEndian) const;
  // The same walk, showing every value to `visitor`; false when the
  // octets do not fit or the type has a part the walk cannot follow.
  bool walk(const unsigned char* data, std::size_t length, bool littleEndian,
            CdrVisitor& visitor) const;
  // Whether walk() can follow every part of the type.
  bool complete() const;
  // Reads past one value of the type in `in`, checking every length as
  // fits() does; throws CORBA::MARSHAL when the stream does not hold one,
  // and CORBA::BAD_PARAM for a type that is not complete().
  void skip(cdrStream& in) const;

  struct RTM_NO_EXPORT Plan;  // the runtime's own

 private:
  CdrLayout(const CdrLayout&);
  CdrLayout& operator=(const CdrLayout&);

  std::unique_ptr<const Plan> m_plan;
};

// Reads one sample into `out` (which keeps its storage, so a steady stream
// stops allocating). False, with `out` valid but unspecified, when the
// octets are not a sample of the type.
template <class DataType>
bool decodeCdr(const CdrLayout& layout, const unsigned char* data, std::size_t length,
               bool littleEndian, std::vector<std::uint64_t>& alignedCopy, DataType& out) {
  if (!layout.fits(data, length, littleEndian)) return false;
  // omniORB aligns by address: octets that do not start on an 8-octet
  // boundary are read from a copy that does.
  if (reinterpret_cast<std::uintptr_t>(data) % 8 != 0) {
    alignedCopy.resize((length + 7) / 8);
    std::memcpy(alignedCopy.data(), data, length);
    data = reinterpret_cast<const unsigned char*>(alignedCopy.data());
  }
  try {
    cdrMemoryStream in(const_cast<unsigned char*>(data), length);
    in.setByteSwapFlag(littleEndian);
    out <<= in;
    return !in.checkInputOverrun(1, 1);
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

// Replaces `out` with the encoding of `sample` (its buffer is reused).
// omniORB steps over alignment padding without writing it, so the padding
// would carry whatever the buffer held: the previous sample, or heap
// octets where it grew. The part the previous sample used is zeroed first;
// a sample longer than that is encoded again once its whole length is
// zeroed (so only a sample longer than the one before costs two).
template <class DataType>
void encodeCdr(const DataType& sample, bool littleEndian, cdrMemoryStream& out) {
  const std::size_t zeroed = out.bufSize();
  if (zeroed > 0) std::memset(out.bufPtr(), 0, zeroed);
  out.rewindPtrs();
  out.setByteSwapFlag(littleEndian);
  sample >>= out;
  const std::size_t used = out.bufSize();
  if (used <= zeroed) return;
  std::memset(out.bufPtr(), 0, used);
  out.rewindPtrs();
  out.setByteSwapFlag(littleEndian);
  sample >>= out;
}

// The receiving end of one connection from another process into an
// in-port, whatever the port's data type.
class RTM_EXPORT SampleSink {
 public:
  enum Result { TAKEN, FULL, TIMED_OUT, CLOSED, UNDECODABLE };
  virtual ~SampleSink() {}
  virtual Result put(const unsigned char* data, std::size_t length, bool littleEndian) = 0;
};

// Where a pull connection's reader takes samples from: the writer's
// buffer, in this process or behind an OutPortCdr of another.
class SampleSource {
 public:
  enum Result { TAKEN, EMPTY, TIMED_OUT, FAILED, LOST };
  virtual ~SampleSource() {}
  // The next sample's octets, as the writer's buffer read policy gives it:
  // TAKEN, or EMPTY (nothing to give), TIMED_OUT (a blocking read gave up),
  // FAILED (the writer's side failed), LOST (the writer is not reachable).
  virtual Result take(std::vector<unsigned char>& octets) = 0;
  // The writer's end is gone (disconnected in process): the reader drops it.
  virtual bool gone() const { return false; }
};

// The sending end of one connection to another process.
class RTM_EXPORT SamplePublisher {
 public:
  virtual ~SamplePublisher() {}
  // Takes the sample's octets; the vector may come back holding other
  // storage, with capacity to reuse.
  virtual WriteStatus publish(std::vector<unsigned char>& sample) = 0;
  // The same from octets shared by all of a port's connections in one
  // write: a publisher that keeps the sample (a queue) copies it into
  // `scratch` and takes that; one that puts it at once may only lend it.
  virtual WriteStatus publishShared(const std::vector<unsigned char>& sample,
                                    std::vector<unsigned char>& scratch) {
    scratch.assign(sample.begin(), sample.end());
    return publish(scratch);
  }
};

// Decodes each put into a sample it keeps and writes it into the in-port's
// buffer under the connection's buffer policy. The listeners hear of a
// sample once it is known to be one: its receipt, then the buffer write.
template <class DataType>
class CdrSampleSink : public SampleSink {
 public:
  CdrSampleSink(CORBA::TypeCode_ptr type, const std::shared_ptr<RingBuffer<DataType> >& buffer,
                const BufferPolicy& policy, const ConnectorEvents& events)
      : m_layout(type), m_buffer(buffer), m_policy(policy), m_events(events), m_decoded() {
    m_buffer->attach(policy);
  }
  ~CdrSampleSink() { m_buffer->detach(); }

  Result put(const unsigned char* data, std::size_t length, bool littleEndian) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!decodeCdr(m_layout, data, length, littleEndian, m_alignedCopy, m_decoded))
      return UNDECODABLE;
    m_events.fire(ON_RECEIVED, data, length);
    switch (m_buffer->write(m_decoded, m_policy.fullPolicy, m_policy.writeTimeout)) {
      case BUFFER_OK:
        m_events.fire(ON_BUFFER_WRITE, data, length);
        return TAKEN;
      case BUFFER_TIMEOUT:
        m_events.fire(ON_BUFFER_WRITE_TIMEOUT, data, length);
        m_events.fire(ON_RECEIVER_TIMEOUT, data, length);
        return TIMED_OUT;
      case BUFFER_CLOSED:
        return CLOSED;
      default:
        m_events.fire(ON_BUFFER_FULL, data, length);
        m_events.fire(ON_RECEIVER_FULL, data, length);
        return FULL;
    }
  }

 private:
  const CdrLayout m_layout;
  std::shared_ptr<RingBuffer<DataType> > m_buffer;
  BufferPolicy m_policy;
  const ConnectorEvents m_events;
  std::mutex m_mutex;
  std::vector<std::uint64_t> m_alignedCopy;
  DataType m_decoded;
};

}  // namespace RTC

#endif
