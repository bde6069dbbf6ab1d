// publisher_put_gate: an InPortCdr in a process of its own whose every put
// waits for the test's answer. It prints its reference, then "put V" for
// each put that arrives (V: the sample's first four octets, little-endian),
// and answers the oldest waiting put with the PortStatus code of each line
// "answer CODE" read on descriptor 3. It ends when descriptor 3 closes;
// puts still waiting then get PORT_ERROR.
#include <rtm/idl/DataPort.hh>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

namespace {

class Gate : public POA_OpenRTM::InPortCdr {
 public:
  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) override {
    unsigned long value = 0;
    for (CORBA::ULong i = 0; i < 4 && i < data.length(); ++i) value |= data[i] << (8 * i);
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned long ticket = m_arrived++;
    std::printf("put %lu\n", value);
    std::fflush(stdout);
    m_changed.wait(lock, [&] { return m_closed || m_answers.size() > ticket - m_taken; });
    if (m_answers.size() <= ticket - m_taken) return OpenRTM::PORT_ERROR;
    const OpenRTM::PortStatus answer = m_answers.front();
    m_answers.pop_front();
    ++m_taken;
    return answer;
  }

  void answer(OpenRTM::PortStatus status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(status);
    m_changed.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<OpenRTM::PortStatus> m_answers;  // given, not yet taken
  unsigned long m_arrived = 0, m_taken = 0;
  bool m_closed = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* args[] = {argv[0], "-ORBendPoint", "giop:tcp:127.0.0.1:", nullptr};
  int orbArgc = 3;
  (void)argc;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, const_cast<char**>(args));
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
  Gate* gate = new Gate;
  PortableServer::ObjectId_var id = poa->activate_object(gate);
  CORBA::Object_var reference = poa->id_to_reference(id);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  CORBA::String_var ior = orb->object_to_string(reference);
  std::printf("%s\n", ior.in());
  std::fflush(stdout);

  FILE* commands = fdopen(3, "r");
  char line[64];
  while (commands && std::fgets(line, sizeof line, commands)) {
    int code = 0;
    if (std::sscanf(line, "answer %d", &code) == 1)
      gate->answer(static_cast<OpenRTM::PortStatus>(code));
  }
  gate->close();
  poa->deactivate_object(id);
  gate->_remove_ref();
  orb->shutdown(true);
  return 0;
}
