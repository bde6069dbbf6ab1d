// What the two publisher benches share: a writer process and a reader
// process (forked before either has threads), each with a manager and one
// component, talking over a pair of pipes; connections are made through the
// writer's PortService, as a tool makes them.
#ifndef BENCH_PUBLISHER_TWOPROCESS_H
#define BENCH_PUBLISHER_TWOPROCESS_H

#include <rtm/Manager.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "PortReference.h"

namespace publisherbench {

using Properties = std::vector<std::pair<std::string, std::string> >;

inline RTC::Manager* startManager(const char* type, const char** profileArray,
                                  RTC::RtcNewFunc create, RTC::RtcDeleteFunc destroy,
                                  RTC::RTObject_impl*& comp, std::string option = "") {
  char arg0[] = "bench_publisher", o1[] = "-o", rate[] = "exec_cxt.periodic.rate:10", o2[] = "-o",
       endpoint[] = "corba.endpoints:127.0.0.1", o3[] = "-o", log[] = "logger.log_level:ERROR",
       o4[] = "-o";
  char* argv[] = {arg0, o1, rate, o2, endpoint, o3, log, o4, &option[0], nullptr};
  RTC::Manager* manager = RTC::Manager::init(option.empty() ? 7 : 9, argv);
  coil::Properties profile(profileArray);
  manager->registerFactory(profile, create, destroy);
  comp = manager->createComponent(type);
  return manager;
}

inline std::string readLine(FILE* in) {
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

inline void appendString(SDOPackage::NVList& list, const std::string& name,
                         const std::string& value) {
  const CORBA::ULong i = list.length();
  list.length(i + 1);
  list[i].name = name.c_str();
  list[i].value <<= value.c_str();
}

// A push connection between two ports' references; its id, "" if refused.
inline std::string connect(CORBA::ORB_ptr orb, const std::string& writer, const std::string& reader,
                           const char* dataType, const Properties& properties) {
  CORBA::Object_var w = orb->string_to_object(writer.c_str());
  CORBA::Object_var r = orb->string_to_object(reader.c_str());
  RTC::PortService_var out = RTC::PortService::_narrow(w);
  RTC::ConnectorProfile profile;
  profile.name = "bench";
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(out);
  profile.ports[1] = RTC::PortService::_narrow(r);
  appendString(profile.properties, "dataport.dataflow_type", "push");
  appendString(profile.properties, "dataport.interface_type", "corba_cdr");
  appendString(profile.properties, "dataport.data_type", dataType);
  for (const auto& p : properties) appendString(profile.properties, p.first, p.second);
  if (out->connect(profile) != RTC::RTC_OK) return "";
  return profile.connector_id.in();
}

inline void disconnect(CORBA::ORB_ptr orb, const std::string& writer, const std::string& id) {
  CORBA::Object_var w = orb->string_to_object(writer.c_str());
  RTC::PortService_var out = RTC::PortService::_narrow(w);
  out->disconnect(id.c_str());
}

// The reading process, forked now: `serve` gets the pipe to write its
// answers to and reads commands on its standard input.
struct Child {
  pid_t pid = -1;
  FILE* from = nullptr;
  FILE* to = nullptr;

  template <class Serve>
  bool start(Serve&& serve) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], STDIN_FILENO);
      close(toChild[0]);
      close(toChild[1]);
      close(fromChild[0]);
      _exit(serve(fromChild[1]));
    }
    close(toChild[0]);
    close(fromChild[1]);
    from = fdopen(fromChild[0], "r");
    to = fdopen(toChild[1], "w");
    return pid > 0;
  }
  std::string ask(const std::string& command) {
    std::fprintf(to, "%s\n", command.c_str());
    std::fflush(to);
    return readLine(from);
  }
  int finish() {
    std::fclose(to);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

// The manager's ORB, already running (ORB_init hands it back).
inline CORBA::ORB_ptr managerOrb() {
  int argc = 1;
  char arg0[] = "bench_publisher";
  char* argv[] = {arg0, nullptr};
  return CORBA::ORB_init(argc, argv);
}

}  // namespace publisherbench

#endif
