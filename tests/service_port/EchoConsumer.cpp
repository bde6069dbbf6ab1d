// Calls Probe::EchoService "echo0" through its service port "EchoService"
// once a period while active, and prints "<instance>: <reply>" or
// "<instance>: <exception name>" each time the outcome changes. The
// parameter message is what it sends; async=1 makes the calls through
// coil::Async, as a component that must not wait on a slow service does.
// Written as a component of the framework is, with no include of the
// standard headers its framework headers bring.
#include "EchoServiceStub.h"

#include <coil/Async.h>
#include <rtm/CorbaConsumer.h>
#include <rtm/CorbaPort.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

namespace {

// clang-format off
const char* echoconsumer_spec[] = {
    "implementation_id", "EchoConsumer",
    "type_name",         "EchoConsumer",
    "description",       "Calls EchoService and prints what happens, for tests",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Probe",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "4",
    "language",          "C++",
    "lang_type",         "compile",
    "conf.default.message", "hello",
    "conf.default.async", "0",
    ""};
// clang-format on

typedef RTC::CorbaConsumer<Probe::EchoService> EchoConsumerPort;

// What one call gave: the reply, or the name of what it raised.
std::string callEcho(EchoConsumerPort& consumer, const std::string& message) {
  try {
    CORBA::String_var reply = consumer->echo(message.c_str());
    return reply.in();
  } catch (const CORBA::SystemException& e) {
    return e._name();
  }
}

struct EchoCall {
  EchoCall(const std::string& message, std::string* result)
      : m_message(message), m_result(result) {}
  void operator()(EchoConsumerPort* consumer) { *m_result = callEcho(*consumer, m_message); }
  std::string m_message;
  std::string* m_result;
};

class EchoConsumer : public RTC::DataFlowComponentBase {
 public:
  explicit EchoConsumer(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_EchoServicePort("EchoService"), m_call(0) {}

  ~EchoConsumer() { delete m_call; }

  RTC::ReturnCode_t onInitialize() {
    m_EchoServicePort.registerConsumer("echo0", "EchoService", m_echo0);
    addPort(m_EchoServicePort);
    bindParameter("message", m_message, "hello");
    bindParameter("async", m_async, "0");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) {
    if (!m_async) {
      report(callEcho(m_echo0, m_message));
      return RTC::RTC_OK;
    }
    if (m_call && !m_call->finished()) return RTC::RTC_OK;  // still waiting
    if (m_call) {
      report(m_result);
      delete m_call;
    }
    m_call = coil::AsyncInvoker(&m_echo0, EchoCall(m_message, &m_result));
    m_call->invoke();
    return RTC::RTC_OK;
  }

 private:
  void report(const std::string& outcome) {
    if (outcome == m_last) return;
    m_last = outcome;
    std::cout << getInstanceName() << ": " << outcome << std::endl;
  }

  RTC::CorbaPort m_EchoServicePort;
  EchoConsumerPort m_echo0;
  std::string m_message;
  int m_async;
  coil::Async* m_call;
  std::string m_result;
  std::string m_last;
};

}  // namespace

extern "C" {

DLL_EXPORT void EchoConsumerInit(RTC::Manager* manager) {
  coil::Properties profile(echoconsumer_spec);
  manager->registerFactory(profile, RTC::Create<EchoConsumer>, RTC::Delete<EchoConsumer>);
}
}
