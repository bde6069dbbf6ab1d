// MyServiceProvider: offers SimpleService::MyService as "myservice0" on its
// service port "MyService". Calls are served while the component is active.
#include "MyServiceSkel.h"

#include <rtm/CORBA_SeqUtil.h>
#include <rtm/CorbaPort.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

// clang-format off
static const char* myserviceprovider_spec[] = {
    "implementation_id", "MyServiceProvider",
    "type_name",         "MyServiceProvider",
    "description",       "MyService provider",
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

class MyServiceSVC_impl : public virtual POA_SimpleService::MyService,
                          public virtual PortableServer::RefCountServantBase {
 public:
  // get_value() called before any set_value() therefore returns 0, while the value history is
  // still empty.
  MyServiceSVC_impl() : m_value(0) {}
  virtual ~MyServiceSVC_impl() {}

  // The reply is a fresh copy because the CORBA mapping hands a returned string to the caller,
  // which frees it; msg itself stays with the caller and must not be returned. Repeated messages
  // are each recorded.
  char* echo(const char* msg) {
    CORBA_SeqUtil::push_back(m_echoList, CORBA::string_dup(msg));
    std::cout << "MyService::echo() was called." << std::endl;
    std::cout << "Message: " << msg << std::endl;
    return CORBA::string_dup(msg);
  }
  // A sequence is returned by pointer and the caller takes ownership, so this hands out a new
  // copy. Later echo() calls do not change it.
  SimpleService::EchoList* get_echo_history() { return new SimpleService::EchoList(m_echoList); }
  // The value goes into the history as well as into m_value, so after a call the last history
  // element equals get_value().
  void set_value(CORBA::Float value) {
    CORBA_SeqUtil::push_back(m_valueList, value);
    m_value = value;
    std::cout << "MyService::set_value() was called." << std::endl;
    std::cout << "Current value: " << m_value << std::endl;
  }
  CORBA::Float get_value() { return m_value; }
  SimpleService::ValueList* get_value_history() {
    return new SimpleService::ValueList(m_valueList);
  }

 private:
  CORBA::Float m_value;
  SimpleService::EchoList m_echoList;
  SimpleService::ValueList m_valueList;
};

class MyServiceProvider : public RTC::DataFlowComponentBase {
 public:
  MyServiceProvider(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_MyServicePort("MyService") {}

  // The provider is registered before the port is added, so the port already has its interface
  // when the component gets it. MyServiceConsumer registers its side under the same two names.
  virtual RTC::ReturnCode_t onInitialize() {
    m_MyServicePort.registerProvider("myservice0", "MyService", m_myservice0);
    addPort(m_MyServicePort);
    return RTC::RTC_OK;
  }

 protected:
  RTC::CorbaPort m_MyServicePort;
  // The servant is a member, so each component instance keeps its own value and histories.
  MyServiceSVC_impl m_myservice0;
};

extern "C" {
void MyServiceProviderInit(RTC::Manager* manager) {
  coil::Properties profile(myserviceprovider_spec);
  manager->registerFactory(profile, RTC::Create<MyServiceProvider>, RTC::Delete<MyServiceProvider>);
}
}
