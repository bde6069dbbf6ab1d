// One connection of an out-port. The in-process kind copies the sample into
// the reader's buffer; the one to another process encodes it; the port
// cannot tell them apart.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_OUTCONNECTOR_H
#define RTM_DETAIL_OUTCONNECTOR_H

#include <rtm/OutPortBase.h>
#include <rtm/detail/CdrSample.h>
#include <rtm/detail/ConnectorEvents.h>
#include <rtm/detail/RingBuffer.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace RTC {

// One write's encoding of the sample: made for the first connection to
// another process that asks for it in its byte order, and shared by every
// other such connection of the port, so that a write to N of them encodes
// once, not N times. The port owns it and reuses its buffers; the streams
// are made at the first remote write.
template <class DataType>
class SampleEncodings {
 public:
  void begin(const DataType& sample) {
    m_sample = &sample;
    m_state[0] = m_state[1] = PENDING;
    keptBy = nullptr;
  }
  // The connection that kept this write's sample in its reader's buffer,
  // where the port's profile reads it back; null for none (the port then
  // keeps its own copy).
  const void* keptBy = nullptr;
  // The octets in that byte order; null when the sample cannot be encoded.
  const std::vector<unsigned char>* get(bool littleEndian) {
    const int k = littleEndian ? 1 : 0;
    if (m_state[k] == PENDING) {
      // Cleared as it grows: padding octets go out as omniORB finds them,
      // and must not carry what the heap held before.
      if (!m_stream[k]) m_stream[k].reset(new cdrMemoryStream(256, true));
      try {
        encodeCdr(*m_sample, littleEndian, *m_stream[k]);
        const unsigned char* octets = static_cast<const unsigned char*>(m_stream[k]->bufPtr());
        m_octets[k].assign(octets, octets + m_stream[k]->bufSize());
        m_state[k] = READY;
      } catch (const CORBA::SystemException&) {
        m_state[k] = FAILED;
      }
    }
    return m_state[k] == READY ? &m_octets[k] : nullptr;
  }

 private:
  enum State { PENDING, READY, FAILED };
  const DataType* m_sample = nullptr;
  State m_state[2] = {PENDING, PENDING};
  std::unique_ptr<cdrMemoryStream> m_stream[2];  // big-endian, little-endian
  std::vector<unsigned char> m_octets[2];
};

template <class DataType>
class InProcessConnector;

template <class DataType>
class OutConnector {
 public:
  explicit OutConnector(const PortConnection& connection) : m_connection(connection) {}
  virtual ~OutConnector() {}
  virtual WriteStatus write(const DataType& sample) = 0;
  // The port's write: a connection to another process takes the write's
  // shared encoding; the others ignore it.
  virtual WriteStatus writeShared(const DataType& sample, SampleEncodings<DataType>& encodings) {
    (void)encodings;
    return write(sample);
  }
  const PortConnection& connection() const { return m_connection; }
  // The sample this connection kept for the port (see SampleEncodings::keptBy).
  virtual void lastKept(DataType& out) const { (void)out; }
  // A pull connection's buffer, which its reader takes from; null for others.
  virtual std::shared_ptr<SampleSource> source() const { return std::shared_ptr<SampleSource>(); }
  // The kind a port writes without its lock (see OutPort::write); null for others.
  virtual InProcessConnector<DataType>* inProcess() { return nullptr; }
  // Whether the connection's reader is gone for good (the port then drops it).
  virtual bool lost() const { return false; }

 private:
  PortConnection m_connection;
};

// Both ends' listeners hear of each sample as they would over the ORB:
// the writer's send, the reader's receipt and buffer write, then the
// writer's word of delivery, all within write().
template <class DataType>
class InProcessConnector : public OutConnector<DataType> {
 public:
  InProcessConnector(const PortConnection& connection,
                     const std::shared_ptr<ConnectorListeners>& writerListeners,
                     const std::shared_ptr<ConnectorListeners>& readerListeners,
                     const std::shared_ptr<RingBuffer<DataType> >& target,
                     const BufferPolicy& policy)
      : OutConnector<DataType>(connection),
        m_writer(writerListeners, connection.info),
        m_reader(readerListeners, connection.info),
        m_writerHeard(writerListeners->dataListenerCount()),
        m_readerHeard(readerListeners->dataListenerCount()),
        m_target(target),
        m_policy(policy),
        m_stream(0, true) {
    m_target->attach(policy);
    m_reader.fire(ON_CONNECT);
  }
  ~InProcessConnector() {
    m_target->forget(&m_kept);
    m_reader.fire(ON_DISCONNECT);
    m_target->detach();
  }

  WriteStatus write(const DataType& sample) {
    if ((m_writerHeard.load(std::memory_order_acquire) |
         m_readerHeard.load(std::memory_order_acquire)) != 0)
      return writeHeard(sample);
    return status(m_target->write(sample, m_policy.fullPolicy, m_policy.writeTimeout));
  }
  // One virtual call a sample, not two. The first such connection of a
  // write keeps the sample for the port's profile where its reader's
  // buffer stores it anyway, so that the port need not copy it.
  WriteStatus writeShared(const DataType& sample, SampleEncodings<DataType>& encodings) {
    if (encodings.keptBy != nullptr || (m_writerHeard.load(std::memory_order_acquire) |
                                        m_readerHeard.load(std::memory_order_acquire)) != 0)
      return InProcessConnector::write(sample);
    bool kept = false;
    const BufferStatus buffered =
        m_target->write(sample, m_policy.fullPolicy, m_policy.writeTimeout, &m_kept, &kept);
    if (kept) encodings.keptBy = this;
    return status(buffered);
  }
  void lastKept(DataType& out) const { m_target->kept(&m_kept, out); }

  InProcessConnector* inProcess() { return this; }
  bool lost() const { return m_target->closed(); }
  // Listeners to tell of a sample: such a write takes the port's lock.
  bool heard() const {
    return (m_writerHeard.load(std::memory_order_acquire) |
            m_readerHeard.load(std::memory_order_acquire)) != 0;
  }
  // A write without listeners, safe beside other threads' writes through
  // this connection: the buffer's lock covers what it touches. With `keep`,
  // the sample stays in its slot for the port's profile (`kept` says if it did).
  BufferStatus writeDirect(const DataType& sample, bool keep, bool& kept) {
    if (!keep) return m_target->write(sample, m_policy.fullPolicy, m_policy.writeTimeout);
    return m_target->write(sample, m_policy.fullPolicy, m_policy.writeTimeout, &m_kept, &kept);
  }
  static WriteStatus status(BufferStatus buffered) {
    switch (buffered) {
      case BUFFER_OK:
        return WRITE_OK;
      case BUFFER_TIMEOUT:
        return WRITE_TIMEOUT;
      case BUFFER_CLOSED:
        return WRITE_CONNECTION_LOST;
      default:
        return WRITE_FULL;
    }
  }

 private:
  WriteStatus writeHeard(const DataType& sample) {
    const bool flush = this->connection().flush;
    try {
      encodeCdr(sample, this->connection().littleEndian, m_stream);
    } catch (const CORBA::SystemException&) {
      return WRITE_UNENCODABLE;
    }
    if (!flush) {
      m_writer.fire(ON_BUFFER_WRITE, m_stream);
      m_writer.fire(ON_BUFFER_READ, m_stream);
    }
    m_writer.fire(ON_SEND, m_stream);
    m_reader.fire(ON_RECEIVED, m_stream);
    const BufferStatus buffered =
        m_target->write(sample, m_policy.fullPolicy, m_policy.writeTimeout);
    if (buffered != BUFFER_CLOSED) {
      if (buffered == BUFFER_OK) {
        m_reader.fire(ON_BUFFER_WRITE, m_stream);
      } else if (buffered == BUFFER_TIMEOUT) {
        m_reader.fire(ON_BUFFER_WRITE_TIMEOUT, m_stream);
        m_reader.fire(ON_RECEIVER_TIMEOUT, m_stream);
      } else {
        m_reader.fire(ON_BUFFER_FULL, m_stream);
        m_reader.fire(ON_RECEIVER_FULL, m_stream);
      }
    }
    const WriteStatus result = status(buffered);
    m_writer.fireDelivery(result, flush, m_stream);
    return result;
  }

  ConnectorEvents m_writer, m_reader;
  // Both ports' counts of data listeners (the events keep the ports' lists alive).
  const std::atomic<std::size_t>& m_writerHeard;
  const std::atomic<std::size_t>& m_readerHeard;
  std::shared_ptr<RingBuffer<DataType> > m_target;
  BufferPolicy m_policy;
  cdrMemoryStream m_stream;  // the sample's encoding, for the listeners only
  // The port's last sample once the reader's buffer let its slot go;
  // filled and read under the buffer's lock.
  DataType m_kept;
};

// The writer's end of a pull connection: write() stores the sample in the
// connection's own buffer (true whatever the buffer said, as the
// middleware reports it); the reader takes it, encoded, when it reads.
template <class DataType>
class PullBuffer : public SampleSource {
 public:
  PullBuffer(const ConnectorEvents& events, const BufferPolicy& policy, bool littleEndian)
      : m_events(events),
        m_policy(policy),
        m_littleEndian(littleEndian),
        m_gone(false),
        m_stream(0, true) {
    m_buffer.attach(policy);
  }

  void store(const DataType& sample) {
    m_buffer.write(sample, m_policy.fullPolicy, m_policy.writeTimeout);
  }
  void close() {
    m_gone = true;
    m_buffer.close();
  }
  bool gone() const { return m_gone; }

  Result take(std::vector<unsigned char>& octets) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_buffer.read(m_sample)) {
      case BUFFER_OK:
        break;
      case BUFFER_EMPTY:
        m_events.fire(ON_BUFFER_EMPTY);
        m_events.fire(ON_SENDER_EMPTY);
        return EMPTY;
      case BUFFER_TIMEOUT:
        m_events.fire(ON_BUFFER_READ_TIMEOUT);
        m_events.fire(ON_SENDER_TIMEOUT);
        return TIMED_OUT;
      default:
        return FAILED;
    }
    try {
      encodeCdr(m_sample, m_littleEndian, m_stream);
    } catch (const CORBA::SystemException&) {
      return FAILED;
    }
    m_events.fire(ON_BUFFER_READ, m_stream);
    m_events.fire(ON_SEND, m_stream);
    const unsigned char* data = static_cast<const unsigned char*>(m_stream.bufPtr());
    octets.assign(data, data + m_stream.bufSize());
    return TAKEN;
  }

 private:
  const ConnectorEvents m_events;
  const BufferPolicy m_policy;
  const bool m_littleEndian;
  std::atomic<bool> m_gone;
  RingBuffer<DataType> m_buffer;
  std::mutex m_mutex;  // the sample and stream below
  DataType m_sample;
  cdrMemoryStream m_stream;
};

template <class DataType>
class PullConnector : public OutConnector<DataType> {
 public:
  PullConnector(const PortConnection& connection,
                const std::shared_ptr<PullBuffer<DataType> >& buffer)
      : OutConnector<DataType>(connection), m_buffer(buffer) {}
  // A reader still taking from the buffer finds it empty for good.
  ~PullConnector() { m_buffer->close(); }

  WriteStatus write(const DataType& sample) {
    m_buffer->store(sample);
    return WRITE_OK;
  }
  WriteStatus writeShared(const DataType& sample, SampleEncodings<DataType>&) {
    return PullConnector::write(sample);
  }
  std::shared_ptr<SampleSource> source() const { return m_buffer; }

 private:
  std::shared_ptr<PullBuffer<DataType> > m_buffer;
};

// A connection to another process: hands the sample's octets in the
// connection's byte order to the publisher, which tells the listeners what
// became of it. The port encodes a sample once for all such connections.
template <class DataType>
class CdrOutConnector : public OutConnector<DataType> {
 public:
  CdrOutConnector(const PortConnection& connection, std::unique_ptr<SamplePublisher> publisher)
      : OutConnector<DataType>(connection), m_publisher(std::move(publisher)) {}

  // The port calls these under its own lock, so the buffers are never shared.
  WriteStatus writeShared(const DataType& sample, SampleEncodings<DataType>& encodings) {
    (void)sample;
    const std::vector<unsigned char>* octets = encodings.get(this->connection().littleEndian);
    if (octets == nullptr) return WRITE_UNENCODABLE;
    return m_publisher->publishShared(*octets, m_scratch);
  }
  WriteStatus write(const DataType& sample) {
    SampleEncodings<DataType> own;
    own.begin(sample);
    return writeShared(sample, own);
  }

 private:
  std::unique_ptr<SamplePublisher> m_publisher;
  // What a publisher that keeps samples (a queue) takes its copy in; a
  // flush connection never fills it.
  std::vector<unsigned char> m_scratch;
};

}  // namespace RTC

#endif
