// Offers Probe::EchoService as "echo0" on its service port "EchoService".
// A reply is "<reply prefix>: <message>" (the parameter reply_prefix,
// default the instance name), so a test can tell which provider answered.
// Written as a component of the framework is, with no include of the
// standard headers its framework headers bring.
#include "EchoServiceSkel.h"

#include <rtm/CORBA_SeqUtil.h>
#include <rtm/CorbaPort.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <mutex>

namespace {

// clang-format off
const char* echoprovider_spec[] = {
    "implementation_id", "EchoProvider",
    "type_name",         "EchoProvider",
    "description",       "Answers EchoService calls, for tests",
    "version",           "1.0.0",
    "vendor",            "test",
    "category",          "Probe",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "4",
    "language",          "C++",
    "lang_type",         "compile",
    "conf.default.reply_prefix", "",
    ""};
// clang-format on

class EchoServiceSVC_impl : public virtual POA_Probe::EchoService,
                            public virtual PortableServer::RefCountServantBase {
 public:
  EchoServiceSVC_impl() {}
  virtual ~EchoServiceSVC_impl() {}

  void setPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prefix = prefix;
  }

  // Calls come in on the ORB's threads, several at a time.
  char* echo(const char* msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    CORBA_SeqUtil::push_back(m_history, CORBA::string_dup(msg));
    return CORBA::string_dup((m_prefix + ": " + msg).c_str());
  }

  Probe::EchoList* get_echo_history() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return new Probe::EchoList(m_history);
  }

 private:
  std::mutex m_mutex;
  std::string m_prefix;
  Probe::EchoList m_history;
};

class EchoProvider : public RTC::DataFlowComponentBase {
 public:
  explicit EchoProvider(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_EchoServicePort("EchoService") {}

  RTC::ReturnCode_t onInitialize() {
    m_EchoServicePort.registerProvider("echo0", "EchoService", m_echo0);
    addPort(m_EchoServicePort);
    bindParameter("reply_prefix", m_replyPrefix, "");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onActivated(RTC::UniqueId) {
    m_echo0.setPrefix(m_replyPrefix.empty() ? getInstanceName() : m_replyPrefix);
    return RTC::RTC_OK;
  }

 private:
  // The port before its servant, as components usually have them: the
  // servant goes first when the component is deleted.
  RTC::CorbaPort m_EchoServicePort;
  EchoServiceSVC_impl m_echo0;
  std::string m_replyPrefix;
};

}  // namespace

extern "C" {

DLL_EXPORT void EchoProviderInit(RTC::Manager* manager) {
  coil::Properties profile(echoprovider_spec);
  manager->registerFactory(profile, RTC::Create<EchoProvider>, RTC::Delete<EchoProvider>);
}
}
