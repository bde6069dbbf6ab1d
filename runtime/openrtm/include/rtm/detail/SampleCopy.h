// How the ports copy a sample. A time stamp with a sequence of plain numbers
// (the Timed*Seq kinds) copies its elements in one memcpy into the
// capacity the target already has: the sequence's own assignment copies
// them one by one, which is most of a port's work on a short vector.
// Every other type is assigned.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_SAMPLECOPY_H
#define RTM_DETAIL_SAMPLECOPY_H

#include <omniORB4/CORBA.h>

#include <cstring>
#include <type_traits>
#include <utility>

namespace RTC {
namespace detail {

template <class T>
using SeqElement = typename std::remove_pointer<decltype(std::declval<T&>().data.NP_data())>::type;

// The struct holds exactly `tm` and `data`, in that order: a member more
// would make it larger than the mirror.
template <class T>
struct TimedSeqMirror {
  decltype(std::declval<T&>().tm) tm;
  decltype(std::declval<T&>().data) data;
};

template <class T, class = void>
struct IsPlainTimedSeq : std::false_type {};

template <class T>
struct IsPlainTimedSeq<T, decltype((void)std::declval<T&>().tm,
                                   (void)std::declval<T&>().data.NP_data())>
    : std::integral_constant<
          bool, std::is_arithmetic<SeqElement<T> >::value &&
                    std::is_trivially_copyable<decltype(std::declval<T&>().tm)>::value &&
                    std::is_base_of<_CORBA_Sequence<SeqElement<T> >,
                                    decltype(std::declval<T&>().data)>::value &&
                    sizeof(T) == sizeof(TimedSeqMirror<T>)> {};

template <class T>
inline void copySample(T& to, const T& from, std::false_type) {
  to = from;
}

template <class T>
inline void copySample(T& to, const T& from, std::true_type) {
  if (&to == &from) return;
  to.tm = from.tm;
  const CORBA::ULong n = from.data.length();
  if (n == 0 || n > to.data.maximum()) {
    to.data = from.data;  // emptied, or a buffer to grow: as the sequence does it
    return;
  }
  if (to.data.length() != n) to.data.length(n);  // within its capacity: no allocation
  std::memcpy(to.data.NP_data(), from.data.NP_data(), n * sizeof(SeqElement<T>));
}

}  // namespace detail

// `to = from`, with the same result.
template <class T>
inline void copySample(T& to, const T& from) {
  detail::copySample(to, from, detail::IsPlainTimedSeq<T>());
}

}  // namespace RTC

#endif
