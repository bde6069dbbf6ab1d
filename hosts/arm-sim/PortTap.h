// A host-owned in-port connected in-process to a component's out-port, so
// the host sees what flows on it without touching the component: the
// connection takes every sample (overwrite, never blocks) and the
// component's writes succeed as before.
#ifndef ARMSIM_PORTTAP_H
#define ARMSIM_PORTTAP_H

#include <rtm/InPort.h>
#include <rtm/OutPortBase.h>
#include <rtm/RTObject.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <string>

namespace armsim {

template <class DataType>
class PortTap {
 public:
  explicit PortTap(const char* name) : in_(name, sample_) {}
  PortTap(const PortTap&) = delete;
  PortTap& operator=(const PortTap&) = delete;

  // Connects to `component`'s out-port `port`. False, with nothing
  // connected, when it has no such out-port of this data type.
  bool connect(RTC::RTObject_impl& component, const std::string& port) {
    RTC::PortBase* out = component.findPort(port);
    if (out == nullptr || out->direction() != RTC::PORT_OUT ||
        std::string(out->dataType()) != in_.dataType())
      return false;
    std::string error;
    connected_ = static_cast<RTC::OutPortBase*>(out)->connect(in_, coil::Properties(), error);
    return connected_;
  }
  bool connected() const { return connected_; }

  // Takes every sample that arrived since the last call; the newest one
  // is then in sample(). True when there was any.
  bool drain() {
    bool fresh = false;
    while (in_.isNew()) {
      in_.read();
      fresh = true;
    }
    return fresh;
  }
  const DataType& sample() const { return sample_; }

 private:
  DataType sample_;
  RTC::InPort<DataType> in_;
  bool connected_ = false;
};

}  // namespace armsim

#endif
