// Runs a function object once on a thread of its own: what a component uses
// to call a slow service without holding up its execution context.
//
//   coil::Async* call = coil::AsyncInvoker(&m_consumer, EchoCall(msg));
//   call->invoke();              // starts the thread
//   ... later: if (call->finished()) delete call;
//
// With auto_delete the object deletes itself when the function returns
// (invoke() and forget it).
#ifndef COIL_ASYNC_H
#define COIL_ASYNC_H

#include <coil/Export.h>
#include <mutex>
#include <thread>

namespace coil {

class COIL_EXPORT Async {
 public:
  Async() {}
  virtual ~Async() {}
  virtual void invoke() = 0;
  virtual bool finished() = 0;

 private:
  Async(const Async&);
  Async& operator=(const Async&);
};

namespace detail {

// The thread and the finished flag shared by both kinds of call.
class COIL_EXPORT AsyncRun : public Async {
 public:
  explicit AsyncRun(bool autoDelete) : m_autoDelete(autoDelete), m_finished(false) {}
  virtual ~AsyncRun() {
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();  // deleting itself at the end of its own thread
    else
      m_thread.join();
  }
  virtual void invoke() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return;  // once only
    m_thread = std::thread(&AsyncRun::run, this);
  }
  virtual bool finished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
  }

 protected:
  virtual void call() = 0;

 private:
  void run() {
    call();
    {
      // Taken after invoke() let go of it: m_thread is set by now.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished = true;
    }
    if (m_autoDelete) delete this;
  }

  std::mutex m_mutex;
  std::thread m_thread;
  const bool m_autoDelete;
  bool m_finished;
};

}  // namespace detail

// Holds a copy of the function object.
template <typename Object, typename Func>
class Async_t : public detail::AsyncRun {
 public:
  Async_t(Object* obj, Func func, bool auto_delete = false)
      : detail::AsyncRun(auto_delete), m_obj(obj), m_func(func) {}

 protected:
  virtual void call() { m_func(m_obj); }

 private:
  Object* m_obj;
  Func m_func;
};

// Holds a reference to the caller's function object, which must outlive it.
template <typename Object, typename Func>
class Async_ref_t : public detail::AsyncRun {
 public:
  Async_ref_t(Object* obj, Func& func, bool auto_delete = false)
      : detail::AsyncRun(auto_delete), m_obj(obj), m_func(func) {}

 protected:
  virtual void call() { m_func(m_obj); }

 private:
  Object* m_obj;
  Func& m_func;
};

template <typename Object, typename Func>
inline Async_t<Object, Func>* AsyncInvoker(Object* obj, Func func, bool auto_delete = false) {
  return new Async_t<Object, Func>(obj, func, auto_delete);
}

template <typename Object, typename Func>
inline Async_ref_t<Object, Func>* AsyncInvoker(Object* obj, Func* func, bool auto_delete = false) {
  return new Async_ref_t<Object, Func>(obj, *func, auto_delete);
}

}  // namespace coil

#endif
