// MyServiceConsumer: calls SimpleService::MyService "myservice0" through
// its service port "MyService". Each cycle it sends "hello <n>" to echo()
// on a thread of its own (coil::Async), so a slow provider never holds up
// its context, and sets the value n; it prints what came back.
#include "MyServiceStub.h"

#include <coil/Async.h>
#include <coil/Time.h>
#include <rtm/CorbaConsumer.h>
#include <rtm/CorbaPort.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

// clang-format off
static const char* myserviceconsumer_spec[] = {
    "implementation_id", "MyServiceConsumer",
    "type_name",         "MyServiceConsumer",
    "description",       "MyService consumer",
    "version",           "1.0.0",
    "vendor",            "examples",
    "category",          "example",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "2",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

typedef RTC::CorbaConsumer<SimpleService::MyService> MyServiceRef;

class EchoFunctor {
 public:
  EchoFunctor(const std::string& msg, std::string* result) : m_msg(msg), m_result(result) {}
  void operator()(MyServiceRef* service) {
    try {
      if (CORBA::is_nil(service->_ptr())) {
        *m_result = "No service connected.";
        return;
      }
      CORBA::String_var reply = (*service)->echo(m_msg.c_str());
      *m_result = std::string("echo() returned: ") + reply.in();
    } catch (const CORBA::SystemException& e) {
      *m_result = std::string("echo() raised ") + e._name();
    }
  }

 private:
  std::string m_msg;
  std::string* m_result;
};

class MyServiceConsumer : public RTC::DataFlowComponentBase {
 public:
  MyServiceConsumer(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_MyServicePort("MyService"), m_n(0), m_echo(0) {}
  ~MyServiceConsumer() {
    if (m_echo) {
      while (!m_echo->finished()) coil::usleep(1000);
      delete m_echo;
    }
  }

  virtual RTC::ReturnCode_t onInitialize() {
    m_MyServicePort.registerConsumer("myservice0", "MyService", m_myservice0);
    addPort(m_MyServicePort);
    return RTC::RTC_OK;
  }

  virtual RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    // The previous echo() first: one call in flight at a time.
    if (m_echo) {
      if (!m_echo->finished()) return RTC::RTC_OK;
      std::cout << m_result << std::endl;
      delete m_echo;
      m_echo = 0;
    }
    ++m_n;
    std::ostringstream msg;
    msg << "hello " << m_n;
    m_echo = coil::AsyncInvoker(&m_myservice0, EchoFunctor(msg.str(), &m_result));
    m_echo->invoke();
    try {
      m_myservice0->set_value(static_cast<CORBA::Float>(m_n));
      std::cout << "get_value() returned: " << m_myservice0->get_value() << std::endl;
    } catch (...) {
      std::cout << "No service connected." << std::endl;
    }
    return RTC::RTC_OK;
  }

 protected:
  RTC::CorbaPort m_MyServicePort;
  MyServiceRef m_myservice0;
  long m_n;
  coil::Async* m_echo;
  std::string m_result;
};

extern "C" {
void MyServiceConsumerInit(RTC::Manager* manager) {
  coil::Properties profile(myserviceconsumer_spec);
  manager->registerFactory(profile, RTC::Create<MyServiceConsumer>, RTC::Delete<MyServiceConsumer>);
}
}
