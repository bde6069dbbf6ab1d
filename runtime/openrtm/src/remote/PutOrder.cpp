#include "PutOrder.h"

#include <omniORB4/omniInterceptors.h>
// GIOP_S holds a request's service contexts; it needs the stream's types first.
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/internal/giopStream.h>
// After those.
#include <omniORB4/internal/GIOP_S.h>

namespace RTC {

namespace {

// Ours: outside the ranges the OMG assigns.
constexpr IOP::ServiceID kPutSequenceContext = 0x52545101;

// The number, as an encapsulation: byte order, padding, a ulong.
constexpr CORBA::ULong kContextLength = 8;

thread_local bool t_numbered = false;
thread_local std::uint32_t t_number = 0;

CORBA::Boolean addSequence(omni::omniInterceptors::clientSendRequest_T::info_T& info) {
  if (!t_numbered) return true;
  IOP::ServiceContextList& list = info.service_contexts;
  const CORBA::ULong at = list.length();
  list.length(at + 1);
  list[at].context_id = kPutSequenceContext;
  _CORBA_Unbounded_Sequence_Octet& data = list[at].context_data;
  data.length(kContextLength);
  data[0] = 1;  // little-endian
  data[1] = data[2] = data[3] = 0;
  for (int i = 0; i < 4; ++i) data[4 + i] = static_cast<CORBA::Octet>(t_number >> (8 * i));
  return true;
}

}  // namespace

void installPutOrder() {
  static std::once_flag once;
  std::call_once(once, [] { omniORB::getInterceptors()->clientSendRequest.add(&addSequence); });
}

PutSequence::PutSequence(std::uint32_t number) {
  t_numbered = true;
  t_number = number;
}

PutSequence::~PutSequence() { t_numbered = false; }

bool putSequenceOf(const omniCallHandle* handle, std::uint32_t& number) {
  if (handle == nullptr || handle->iop_s() == nullptr) {
    number = t_number;
    return t_numbered;
  }
  // A request from another process: the ORB's only kind is GIOP's.
  omni::GIOP_S* request = static_cast<omni::GIOP_S*>(handle->iop_s());
  const IOP::ServiceContextList& list = request->service_contexts();
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (list[i].context_id != kPutSequenceContext) continue;
    const _CORBA_Unbounded_Sequence_Octet& data = list[i].context_data;
    if (data.length() != kContextLength || data[0] > 1) return false;
    number = 0;
    for (int b = 0; b < 4; ++b) {
      const int shift = data[0] == 1 ? 8 * b : 8 * (3 - b);
      number |= static_cast<std::uint32_t>(data[4 + b]) << shift;
    }
    return true;
  }
  return false;
}

}  // namespace RTC
