// A host-owned connection on a component's out-port, so the host sees what
// flows on it without touching the component. The connection keeps only
// the newest sample, never blocks and never fails, so the component's
// writes succeed as before. It is the host's own: it feeds no in-port and
// is not among the connections other processes see.
#ifndef ARMSIM_PORTTAP_H
#define ARMSIM_PORTTAP_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/OutPort.h>
#include <rtm/RTObject.h>

#include <memory>
#include <mutex>
#include <string>

namespace armsim {

template <class DataType>
class PortTap {
 public:
  explicit PortTap(const char* name) : name_(name), slot_(std::make_shared<Slot>()) {}
  PortTap(const PortTap&) = delete;
  PortTap& operator=(const PortTap&) = delete;
  // The port drops the connection at its next write.
  ~PortTap() {
    std::lock_guard<std::mutex> lock(slot_->mutex);
    slot_->closed = true;
  }

  // Connects to `component`'s out-port `port`. False, with nothing
  // connected, when it has no such out-port of this data type.
  bool connect(RTC::RTObject_impl& component, const std::string& port) {
    auto* out = dynamic_cast<RTC::OutPort<DataType>*>(component.findPort(port));
    if (out == nullptr) return false;
    out->addConnector(
        std::make_unique<Connector>(out->makeProfile(coil::Properties(), name_), slot_));
    connected_ = true;
    return true;
  }
  bool connected() const { return connected_; }

  // When a sample was written since the last call, hands the newest one to
  // `take` and returns true; false otherwise.
  template <class Take>
  bool drain(Take&& take) {
    std::lock_guard<std::mutex> lock(slot_->mutex);
    if (!slot_->fresh) return false;
    slot_->fresh = false;
    take(static_cast<const DataType&>(slot_->newest));
    return true;
  }

 private:
  struct Slot {
    std::mutex mutex;
    DataType newest;
    bool fresh = false;
    bool closed = false;
  };

  class Connector : public RTC::OutConnector<DataType> {
   public:
    Connector(const RTC::ConnectorInfo& profile, std::shared_ptr<Slot> slot)
        : RTC::OutConnector<DataType>(profile), slot_(std::move(slot)) {}
    RTC::WriteStatus write(const DataType& sample) override {
      std::lock_guard<std::mutex> lock(slot_->mutex);
      if (slot_->closed) return RTC::WRITE_CONNECTION_LOST;
      slot_->newest = sample;
      slot_->fresh = true;
      return RTC::WRITE_OK;
    }

   private:
    std::shared_ptr<Slot> slot_;
  };

  std::string name_;
  std::shared_ptr<Slot> slot_;
  bool connected_ = false;
};

}  // namespace armsim

#endif
