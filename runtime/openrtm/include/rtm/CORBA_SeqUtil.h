// Working on CORBA sequences (profiles' lists, name/value lists, a
// service's string lists) the way one works on a standard container.
#ifndef RTM_CORBA_SEQUTIL_H
#define RTM_CORBA_SEQUTIL_H

#include <coil/stringutil.h>
#include <rtm/Export.h>
#include <rtm/RTC.h>

#include <string>

namespace CORBA_SeqUtil {

// Calls f on each element of a copy of f, and returns that copy (which may
// have gathered something on the way).
template <class CorbaSequence, class Functor>
Functor for_each(CorbaSequence& seq, Functor f) {
  const CORBA::ULong len = seq.length();
  for (CORBA::ULong i = 0; i < len; ++i) f(seq[i]);
  return f;
}

// Index of the first element for which f is true, else -1.
template <class CorbaSequence, class Functor>
CORBA::Long find(const CorbaSequence& seq, Functor f) {
  const CORBA::ULong len = seq.length();
  for (CORBA::ULong i = 0; i < len; ++i)
    if (f(seq[i])) return static_cast<CORBA::Long>(i);
  return -1;
}

// Appends one element (for a string sequence: a CORBA::string_dup'ed text,
// which the sequence then owns).
template <class CorbaSequence, class SequenceElement>
void push_back(CorbaSequence& seq, SequenceElement elem) {
  const CORBA::ULong len = seq.length();
  seq.length(len + 1);
  seq[len] = elem;
}

template <class CorbaSequence>
void push_back_list(CorbaSequence& seq1, const CorbaSequence& seq2) {
  const CORBA::ULong len1 = seq1.length();
  const CORBA::ULong len2 = seq2.length();
  seq1.length(len1 + len2);
  for (CORBA::ULong i = 0; i < len2; ++i) seq1[len1 + i] = seq2[i];
}

// Inserts before `index`; an index at or past the end appends.
template <class CorbaSequence, class SequenceElement>
void insert(CorbaSequence& seq, SequenceElement& elem, CORBA::ULong index) {
  const CORBA::ULong len = seq.length();
  if (index >= len) {
    push_back(seq, elem);
    return;
  }
  seq.length(len + 1);
  for (CORBA::ULong i = len; i > index; --i) seq[i] = seq[i - 1];
  seq[index] = elem;
}

template <class CorbaSequence, class SequenceElement>
SequenceElement& front(CorbaSequence& seq) {
  return seq[0];
}

template <class CorbaSequence, class SequenceElement>
SequenceElement& back(CorbaSequence& seq) {
  return seq[seq.length() - 1];
}

// Removes the element at `index`. As in the framework, an index equal to
// the length removes the last element too, one beyond it nothing.
template <class CorbaSequence>
void erase(CorbaSequence& seq, CORBA::ULong index) {
  const CORBA::ULong len = seq.length();
  if (index > len || len == 0) return;
  for (CORBA::ULong i = index; i + 1 < len; ++i) seq[i] = seq[i + 1];
  seq.length(len - 1);
}

// Removes the first element for which f is true.
template <class CorbaSequence, class Functor>
void erase_if(CorbaSequence& seq, Functor f) {
  const CORBA::Long index = find(seq, f);
  if (index < 0) return;
  erase(seq, static_cast<CORBA::ULong>(index));
}

template <class CorbaSequence>
void clear(CorbaSequence& seq) {
  seq.length(0);
}

// The stringified reference ("IOR:..."), through the manager's ORB; "" for
// nil.
RTM_EXPORT std::string refToString(CORBA::Object_ptr obj);

// Each reference of the sequence as refToString gives it.
template <class ObjectSequence>
coil::vstring refToVstring(const ObjectSequence& objlist) {
  coil::vstring iorlist;
  for (CORBA::ULong i = 0; i < objlist.length(); ++i) iorlist.push_back(refToString(objlist[i]));
  return iorlist;
}

}  // namespace CORBA_SeqUtil

#endif
