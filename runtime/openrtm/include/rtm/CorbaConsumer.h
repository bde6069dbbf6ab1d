// The place where a service port's required interface receives its peer's
// object reference: the runtime sets it when a connection is made and
// clears it when that connection goes. The component calls through it.
//
// A connection may be made or taken down on an ORB thread while the
// component calls through the consumer on its own thread, so the held
// reference is read and swapped atomically, and a reference that is
// replaced or released stays alive until the consumer itself goes: a call
// in flight never runs on a released reference.
#ifndef RTM_CORBACONSUMER_H
#define RTM_CORBACONSUMER_H

#include <rtm/Export.h>
#include <rtm/RTC.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace RTC {

namespace detail {

// References that were replaced while a caller might still use them.
class RTM_EXPORT RetiredReferences {
 public:
  RetiredReferences() {}
  ~RetiredReferences() {
    for (std::size_t i = 0; i < m_objects.size(); ++i) CORBA::release(m_objects[i]);
  }
  void keep(CORBA::Object_ptr object) {
    if (CORBA::is_nil(object)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects.push_back(object);
  }

 private:
  RetiredReferences(const RetiredReferences&);
  RetiredReferences& operator=(const RetiredReferences&);
  std::mutex m_mutex;
  std::vector<CORBA::Object_ptr> m_objects;
};

}  // namespace detail

class RTM_EXPORT CorbaConsumerBase {
 public:
  CorbaConsumerBase() : m_objref(CORBA::Object::_nil()) {}
  CorbaConsumerBase(const CorbaConsumerBase& other)
      : m_objref(CORBA::Object::_duplicate(other.m_objref.load())) {}
  CorbaConsumerBase& operator=(const CorbaConsumerBase& other) {
    if (this != &other) exchange(CORBA::Object::_duplicate(other.m_objref.load()));
    return *this;
  }
  void swap(CorbaConsumerBase& other) {
    CorbaConsumerBase mine(*this);
    *this = other;
    other = mine;
  }
  virtual ~CorbaConsumerBase() { CORBA::release(m_objref.load()); }

  // False for a nil reference (and nothing changes); otherwise keeps a
  // duplicate of it.
  virtual bool setObject(CORBA::Object_ptr obj) {
    if (CORBA::is_nil(obj)) return false;
    exchange(CORBA::Object::_duplicate(obj));
    return true;
  }
  // The held reference, not duplicated (nil when unset).
  virtual CORBA::Object_ptr getObject() { return m_objref.load(); }
  virtual void releaseObject() { exchange(CORBA::Object::_nil()); }

 protected:
  // Holds `object` (already duplicated) and retires the one held before.
  void exchange(CORBA::Object_ptr object) { m_retired.keep(m_objref.exchange(object)); }
  void retire(CORBA::Object_ptr object) { m_retired.keep(object); }

 private:
  std::atomic<CORBA::Object_ptr> m_objref;
  detail::RetiredReferences m_retired;
};

template <class ObjectType, typename ObjectTypePtr = typename ObjectType::_ptr_type,
          typename ObjectTypeVar = typename ObjectType::_var_type>
class RTM_EXPORT CorbaConsumer : public CorbaConsumerBase {
 public:
  CorbaConsumer() : m_typed(ObjectType::_nil()) {}
  CorbaConsumer(const CorbaConsumer& other)
      : CorbaConsumerBase(other), m_typed(ObjectType::_duplicate(other.m_typed.load())) {}
  CorbaConsumer& operator=(const CorbaConsumer& other) {
    if (this != &other) {
      CorbaConsumerBase::operator=(other);
      setTyped(ObjectType::_duplicate(other.m_typed.load()));
    }
    return *this;
  }
  void swap(CorbaConsumer& other) {
    CorbaConsumer mine(*this);
    *this = other;
    other = mine;
  }
  virtual ~CorbaConsumer() { CORBA::release(m_typed.load()); }

  // The base's setObject, then a narrow to ObjectType (local when the
  // reference names that type, else a remote _is_a). On nil or a failed
  // narrow both references are released and the result is false.
  virtual bool setObject(CORBA::Object_ptr obj) {
    if (!CorbaConsumerBase::setObject(obj)) {
      releaseObject();
      return false;
    }
    ObjectTypePtr typed = ObjectType::_nil();
    try {
      typed = ObjectType::_narrow(obj);
    } catch (const CORBA::SystemException&) {
      typed = ObjectType::_nil();  // the peer did not answer _is_a
    }
    if (CORBA::is_nil(typed)) {
      releaseObject();
      return false;
    }
    setTyped(typed);
    return true;
  }

  // The typed reference, not duplicated: nil while unconnected (a call
  // through it raises CORBA::INV_OBJREF).
  inline ObjectTypePtr _ptr() { return m_typed.load(); }
  inline ObjectTypePtr operator->() { return m_typed.load(); }

  virtual void releaseObject() {
    CorbaConsumerBase::releaseObject();
    setTyped(ObjectType::_nil());
  }

 private:
  void setTyped(ObjectTypePtr typed) { retire(m_typed.exchange(typed)); }

  std::atomic<ObjectTypePtr> m_typed;
};

}  // namespace RTC

#endif
