// The manager object of rtm-host processes, through a client of our own
// IDL and through rtm-ctl: a master bound in the naming service and
// reachable by corbaloc on loopback only; modules loaded only from the
// load path, with error codes for what fails; components created and
// deleted; a slave listed by its master until it ends or dies; shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <rtm/idl/Manager.hh>
#include <set>
#include <sstream>

#include "PeerPort.h"
#include "RemoteTestSupport.h"
#include "WaitUntil.h"

using namespace remotetest;

namespace {

// An upper limit only: the waits return as soon as their condition holds.
const std::chrono::seconds kWait(60);

// A name that is missing and a value that is no string both come back as empty text; hasName tells
// whether the entry is there at all.
std::string stringOf(const SDOPackage::NVList& list, const std::string& name) {
  return stringProperty(list, name);
}

bool hasName(const SDOPackage::NVList& list, const std::string& name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    if (name == list[i].name.in()) return true;
  return false;
}

// The manager at `address` (corbaloc: or corbaname:), once it answers.
RTM::Manager_ptr managerAt(const std::string& address) {
  // Asks again until the manager answers a real call, since a reference can be had before the
  // process behind it serves requests. When the time runs out the result is nil, which callers
  // must check.
  RTM::Manager_var manager;
  testsupport::waitUntil(
      [&] {
        try {
          CORBA::Object_var object = testOrb()->string_to_object(address.c_str());
          manager = RTM::Manager::_narrow(object);
          if (CORBA::is_nil(manager)) return false;
          RTM::ManagerProfile_var profile = manager->get_profile();  // it answers
          return true;
        } catch (const CORBA::Exception&) {
          // get_profile may throw after the narrow has succeeded. Without this reset, a reference
          // that never answered would be returned after the timeout as if it were good.
          manager = RTM::Manager::_nil();
          return false;
        }
      },
      kWait);
  // Ownership passes to the caller, who keeps the reference in a _var.
  return manager._retn();
}

// As a set, the names compare without regard to the order the manager lists them in. Asked of a
// master, it also holds the components of its slaves.
std::set<std::string> instanceNames(RTM::Manager_ptr manager) {
  std::set<std::string> names;
  RTC::ComponentProfileList_var profiles = manager->get_component_profiles();
  for (CORBA::ULong i = 0; i < profiles->length(); ++i)
    names.insert(profiles[i].instance_name.in());
  return names;
}

// Gives one value for each profile, with empty text where the key is missing, so the size is the
// number of modules.
std::vector<std::string> moduleValues(const RTM::ModuleProfileList& list, const std::string& key) {
  std::vector<std::string> values;
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    values.push_back(stringOf(list[i].properties, key));
  return values;
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Streams the file to its end instead of asking for its size, because files under /proc report a
// size of zero. A file that cannot be opened gives empty text.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child processes of `pid`, over all its threads.
std::string childrenOf(pid_t pid) {
  // Linux lists children under the thread that started them, so the main thread's list alone would
  // miss a child started by a worker thread. A pid that no longer exists makes directory_iterator
  // throw.
  std::string children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks))
    children += fileText(task.path().string() + "/children");
  return children;
}

// Each test gets its own name server, port, directories and master process, so what one test
// loads, creates or shuts down cannot reach another. `modules` is a second load path directory,
// which a test can fill with files of its own.
struct ManagerObject : ::testing::Test {
  // A host with ProbeReader0; a master on its own port unless `master` is false.
  std::unique_ptr<Process> startManager(const std::string& name, const std::string& module,
                                        bool master, const std::vector<std::string>& extra = {}) {
    // Master and slave get the same corba.master_manager line: the master listens there, and a
    // slave looks for its master there.
    std::vector<std::string> lines{
        "manager.modules.load_path: " + std::string(PROBE_MODULE_DIR) + ", " + modules.path(),
        "manager.modules.preload: " + module + ".so",
        "manager.components.precreate: " + module,
        std::string("manager.is_master: ") + (master ? "YES" : "NO"),
        "corba.master_manager: 127.0.0.1:" + std::to_string(masterPort),
        "naming.enable: YES",
        "corba.nameservers: " + ns.address()};
    // The extra lines come last because tests repeat keys set above, such as corba.master_manager,
    // and count on the later line taking effect.
    lines.insert(lines.end(), extra.begin(), extra.end());
    return startHost(dir, name, lines);
  }

  void SetUp() override {
    // A text file with a library's name, in the load path: it passes the check of its place and
    // fails only when it is really loaded. No test preloads it.
    modules.write("Bogus.so", "not a library\n");
    master = startManager("master", "ProbeReader", true);
    // The process has only been started at this point; managerAt waits until it answers on its
    // port, so tests can use `object` at once.
    object = managerAt(corbaloc());
    ASSERT_FALSE(CORBA::is_nil(object)) << master->errors();
  }

  std::string corbaloc() const {
    return "corbaloc::127.0.0.1:" + std::to_string(masterPort) + "/manager";
  }

  // Destroyed from last to first: the reference, then the master process, and only then the
  // directories and the name server it uses. The port is picked when the fixture is built, before
  // SetUp puts it into the configuration.
  NameServer ns;
  TempDir dir, modules;
  int masterPort = freeLoopbackPort();
  std::unique_ptr<Process> master;
  RTM::Manager_var object;
};

TEST_F(ManagerObject, MasterIsBoundAndListensOnLoopbackOnly) {
  // This goes through the naming service, unlike `object`, which was reached by port alone, so it
  // shows that the manager is bound under its host's context.
  RTM::Manager_var named =
      managerAt("corbaname::" + ns.address() + "#" + hostName() + ".host_cxt/manager.mgr");
  ASSERT_FALSE(CORBA::is_nil(named));
  EXPECT_TRUE(named->_is_a("IDL:RTM/Manager:1.0"));
  EXPECT_TRUE(named->is_master());
  RTM::ManagerProfile_var profile = named->get_profile();
  const SDOPackage::NVList& keys = profile->properties;
  // The pid proves that the answer comes from the process started here and not from another
  // manager on the machine.
  EXPECT_EQ(stringOf(keys, "pid"), std::to_string(master->pid()));
  EXPECT_EQ(stringOf(keys, "name"), "manager");
  EXPECT_EQ(stringOf(keys, "is_master"), "YES");
  EXPECT_EQ(stringOf(keys, "os.hostname"), hostName());
  // These values depend on the machine or the set-up, so only their presence is checked.
  for (const char* key : {"os.name", "os.release", "os.version", "os.arch", "instance_name",
                          "naming_formats", "modules.load_path", "components.precreate"})
    EXPECT_TRUE(hasName(keys, key)) << key;

  // Each listening socket of the process is looked at, not only the master port, so an extra
  // endpoint on another address fails too. The flag is needed because an empty list would pass the
  // loop without a check.
  bool onMasterPort = false;
  for (const ListeningSocket& socket : listeningSockets(master->pid())) {
    EXPECT_EQ(socket.address, "127.0.0.1") << "port " << socket.port;
    onMasterPort = onMasterPort || socket.port == masterPort;
  }
  EXPECT_TRUE(onMasterPort);
  RTM::ManagerList_var none = object->get_master_managers();
  EXPECT_EQ(none->length(), 0u);
  // The call hands over a list that the caller must release; the temporary _var does so at the end
  // of the statement.
  EXPECT_EQ(RTM::ManagerList_var(object->get_slave_managers())->length(), 0u);
}

TEST_F(ManagerObject, ModulesComeOnlyFromTheLoadPathAndFailuresSaySo) {
  TempDir elsewhere;
  // A copy of a module that loads well from its own place, so that its refusal below can only be
  // about where it lies.
  std::filesystem::copy_file(std::string(PROBE_MODULE_DIR) + "/ProbeWriter.so",
                             elsewhere.file("ProbeWriter.so"));
  // The rows run in order against one manager, so the failures for ProbeWriter.so stand before the
  // row that loads it. BAD_PARAMETER marks requests turned down for their path or function name,
  // RTC_ERROR those that failed on the library or its init function. The row with "/../" starts
  // with the text of a load path directory but leads out of it, so comparing the start of the path
  // would not be enough.
  const struct {
    std::string path, initfunc;
    RTC::ReturnCode_t code;
  } cases[] = {
      {"Missing.so", "", RTC::BAD_PARAMETER},
      {"", "", RTC::BAD_PARAMETER},
      {elsewhere.file("ProbeWriter.so"), "", RTC::BAD_PARAMETER},  // outside the load path
      {modules.path() + "/../" + "ProbeWriter.so", "", RTC::BAD_PARAMETER},
      {"/etc/passwd", "", RTC::BAD_PARAMETER},
      {modules.path(), "", RTC::BAD_PARAMETER},              // a directory
      {"ProbeWriter.so", "abort(); x", RTC::BAD_PARAMETER},  // no C name
      {"Bogus.so", "", RTC::RTC_ERROR},                      // in the load path, no library
      {"ProbeWriter.so", "NoSuchInit", RTC::RTC_ERROR},
      {"ProbeWriter.so", "", RTC::RTC_OK},
      {std::string(PROBE_MODULE_DIR) + "/ProbeWriter.so", "", RTC::RTC_OK},  // loaded already
  };
  for (const auto& c : cases)
    EXPECT_EQ(object->load_module(c.path.c_str(), c.initfunc.c_str()), c.code)
        << c.path << " (" << c.initfunc << ")";

  RTM::ModuleProfileList_var loaded = object->get_loaded_modules();
  const std::vector<std::string> paths = moduleValues(loaded, "file_path");
  // The two are the preloaded ProbeReader and ProbeWriter: loading a module twice adds no second
  // entry, and none of the failed loads left one behind.
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_TRUE(contains(paths, std::string(PROBE_MODULE_DIR) + "/ProbeWriter.so"));
  RTM::ModuleProfileList_var factories = object->get_factory_profiles();
  EXPECT_TRUE(contains(moduleValues(factories, "implementation_id"), "ProbeWriter"));

  EXPECT_EQ(object->unload_module("EventProbe.so"), RTC::BAD_PARAMETER);  // not loaded
  EXPECT_EQ(object->unload_module("ProbeWriter.so"), RTC::RTC_OK);
  EXPECT_EQ(object->unload_module("ProbeWriter.so"), RTC::BAD_PARAMETER);
  // Assigning to the _var releases the earlier list. Only the preloaded ProbeReader is left in the
  // new one.
  loaded = object->get_loaded_modules();
  EXPECT_EQ(moduleValues(loaded, "file_path").size(), 1u);
  // Its factory stays, and so do the components it made.
  factories = object->get_factory_profiles();
  EXPECT_TRUE(contains(moduleValues(factories, "implementation_id"), "ProbeWriter"));
  EXPECT_EQ(object->delete_component("Nobody"), RTC::BAD_PARAMETER);
  EXPECT_EQ(object->fork(), RTC::UNSUPPORTED);
  EXPECT_EQ(object->restart(), RTC::UNSUPPORTED);
  CORBA::Object_var service = object->get_service("anything");
  EXPECT_TRUE(CORBA::is_nil(service));
  // The failed loads, above all the one of a file that is no library, must not have brought the
  // process down.
  EXPECT_TRUE(master->running());
}

TEST_F(ManagerObject, LoadableModulesAreListedWithoutLoadingThem) {
  RTM::ModuleProfileList_var loadable = object->get_loadable_modules();
  // Loadable modules give their path as "module_file_path", while loaded ones give it as
  // "file_path".
  const std::vector<std::string> paths = moduleValues(loadable, "module_file_path");
  for (const char* module : {"ProbeReader.so", "EventProbe.so", "Quandrel.so"})
    EXPECT_TRUE(contains(paths, std::string(PROBE_MODULE_DIR) + "/" + module)) << module;
  EXPECT_TRUE(contains(paths, modules.path() + "/Bogus.so"));
  // The loaded one is described by its factory; the others only by name.
  for (CORBA::ULong i = 0; i < loadable->length(); ++i) {
    const std::string name = stringOf(loadable[i].properties, "module_file_name");
    const std::string type = stringOf(loadable[i].properties, "implementation_id");
    // ProbeReader.so is the only module preloaded, so no other entry may name a type; one that did
    // would mean its library had been opened to ask.
    EXPECT_EQ(type, name == "ProbeReader.so" ? "ProbeReader" : "") << name;
  }
  // /proc/<pid>/maps names the files mapped into the process, libraries among them. Finding
  // ProbeReader.so shows that the text was read and that modules do appear in it; without that,
  // the searches that must find nothing would pass on empty text.
  const std::string maps = fileText("/proc/" + std::to_string(master->pid()) + "/maps");
  EXPECT_NE(maps.find("ProbeReader.so"), std::string::npos);
  for (const char* module : {"EventProbe.so", "Quandrel.so", "Bogus.so"})
    EXPECT_EQ(maps.find(module), std::string::npos) << module;
  // Nor may a helper process for looking into the modules be left running.
  EXPECT_EQ(childrenOf(master->pid()), "");
}

TEST_F(ManagerObject, CreatesAndDeletesComponentsWithinTheirLimits) {
  // What follows the "?" sets properties of this one component, here its name and the rate of its
  // execution context, joined by "&".
  RTC::RTObject_var made =
      object->create_component("ProbeReader?instance_name=RdX&exec_cxt.periodic.rate=7");
  ASSERT_FALSE(CORBA::is_nil(made)) << master->errors();
  RTC::ComponentProfile_var profile = made->get_component_profile();
  EXPECT_STREQ(profile->instance_name.in(), "RdX");
  RTC::ExecutionContextList_var contexts = made->get_owned_contexts();
  ASSERT_EQ(contexts->length(), 1u);
  EXPECT_DOUBLE_EQ(contexts[0]->get_rate(), 7.0);
  EXPECT_EQ(instanceNames(object), (std::set<std::string>{"ProbeReader0", "RdX"}));
  EXPECT_EQ(RTC::RTCList_var(object->get_components())->length(), 2u);
  EXPECT_TRUE(waitUntilReachable(ns, "RdX"));

  // max_instance of EventWriter is 1.
  ASSERT_EQ(object->load_module("EventProbe.so", ""), RTC::RTC_OK);
  // Takes the only instance allowed, so that the same request in the list below must be refused.
  RTC::RTObject_var first = object->create_component("EventWriter");
  EXPECT_FALSE(CORBA::is_nil(first));
  // In turn: a type at its limit, an unknown type, a name in use, a name with the separators of
  // naming paths in it, and another manager's address. The third needs RdX to exist still, so the
  // deletions come after this loop.
  for (const char* refused :
       {"EventWriter", "NoSuchType", "ProbeReader?instance_name=RdX",
        "ProbeReader?instance_name=a/b.rtc", "ProbeReader?manager=127.0.0.1:1"}) {
    RTC::RTObject_var none = object->create_component(refused);
    EXPECT_TRUE(CORBA::is_nil(none)) << refused;
  }
  EXPECT_EQ(childrenOf(master->pid()), "");  // nothing started for manager=

  EXPECT_EQ(object->delete_component("RdX"), RTC::RTC_OK);
  EXPECT_EQ(object->delete_component("RdX"), RTC::BAD_PARAMETER);
  // The exact set also shows that none of the refused requests left a component behind.
  EXPECT_EQ(instanceNames(object), (std::set<std::string>{"ProbeReader0", "EventWriter0"}));
  EXPECT_NE(rtmCtl(ns.address(), {"state", "RdX"}).status, 0);
  // A master keeps running with no components left.
  EXPECT_EQ(object->delete_component("EventWriter0"), RTC::RTC_OK);
  EXPECT_EQ(object->delete_component("ProbeReader0"), RTC::RTC_OK);
  EXPECT_EQ(RTC::RTCList_var(object->get_components())->length(), 0u);
  EXPECT_TRUE(object->is_master());
  EXPECT_TRUE(master->running());
}

TEST_F(ManagerObject, ConfigurationChangesExceptWhatWidensAccess) {
  RTM::NVList_var config = object->get_configuration();
  EXPECT_EQ(stringOf(config, "manager.is_master"), "YES");
  EXPECT_EQ(stringOf(config, "corba.nameservers"), ns.address());
  EXPECT_EQ(object->set_configuration("exec_cxt.periodic.rate", "20"), RTC::RTC_OK);
  config = object->get_configuration();
  EXPECT_EQ(stringOf(config, "exec_cxt.periodic.rate"), "20");
  // A component made after the change runs at the new rate, so the value is used and not merely
  // stored.
  RTC::RTObject_var made = object->create_component("ProbeReader");
  ASSERT_FALSE(CORBA::is_nil(made));
  RTC::ExecutionContextList_var contexts = made->get_owned_contexts();
  EXPECT_DOUBLE_EQ(contexts[0]->get_rate(), 20.0);

  for (const char* key : {"manager.modules.load_path", "corba.endpoints", "naming.formats",
                          "logger.file_name", "Probe.ProbeReader.config_file", ""})
    EXPECT_EQ(object->set_configuration(key, "/"), RTC::BAD_PARAMETER) << key;
  // Reading the load path back shows that the refused value "/" was not stored in spite of the
  // error code.
  config = object->get_configuration();
  EXPECT_EQ(stringOf(config, "manager.modules.load_path"),
            std::string(PROBE_MODULE_DIR) + ", " + modules.path());
}

TEST_F(ManagerObject, SlavesAreListedByTheirMasterUntilTheyEndOrDie) {
  std::unique_ptr<Process> leaving = startManager("leaving", "ProbeWriter", false);
  // The second precreate line replaces the one from startManager. Without it both slaves would
  // have a ProbeWriter0, and the set of names below could not tell them apart.
  std::unique_ptr<Process> dying =
      startManager("dying", "ProbeWriter", false,
                   {"manager.components.precreate: ProbeWriter?instance_name=Doomed"});
  // Asks the master afresh at each call, so it can be polled while the slaves start and register.
  auto slaves = [&] { return RTM::ManagerList_var(object->get_slave_managers())->length(); };
  ASSERT_TRUE(testsupport::waitUntil([&] { return slaves() == 2; }, kWait))
      << leaving->errors() << dying->errors();
  EXPECT_EQ(instanceNames(object),
            (std::set<std::string>{"ProbeReader0", "ProbeWriter0", "Doomed"}));
  EXPECT_EQ(RTC::RTCList_var(object->get_components())->length(), 3u);

  // Only the master is bound; a slave is known through it.
  const CtlResult ls = rtmCtl(ns.address(), {"ls"});
  // The first ".mgr" and the last are at the same place, so no second manager is listed.
  EXPECT_EQ(ls.out.find(".mgr"), ls.out.rfind(".mgr")) << ls.out;
  RTM::ManagerList_var list = object->get_slave_managers();
  RTM::Manager_var leaver;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    EXPECT_FALSE(list[i]->is_master());
    RTM::ManagerList_var masters = list[i]->get_master_managers();
    EXPECT_EQ(masters->length(), 1u);
    RTM::ManagerProfile_var profile = list[i]->get_profile();
    // The order of the list is not relied on, so the slave is picked by its pid. _duplicate gives
    // `leaver` a reference of its own, which outlives the list.
    if (stringOf(profile->properties, "pid") == std::to_string(leaving->pid()))
      leaver = RTM::Manager::_duplicate(list[i]);
  }
  ASSERT_FALSE(CORBA::is_nil(leaver));
  // A manager cannot become its own slave, nor a master the slave of its own slave; either would
  // close a circle.
  EXPECT_EQ(object->add_slave_manager(object), RTC::BAD_PARAMETER);
  EXPECT_EQ(leaver->add_slave_manager(object), RTC::PRECONDITION_NOT_MET);  // its master

  // A slave whose last component goes ends, and leaves its master first.
  EXPECT_EQ(leaver->delete_component("ProbeWriter0"), RTC::RTC_OK);
  // Unlike a master, a slave does not stay with no components. The count after this needs no
  // polling, because the slave has left its master by the time its process ends.
  EXPECT_EQ(leaving->wait(), 0) << leaving->errors();
  EXPECT_EQ(slaves(), 1u);
  // Killed outright, this slave cannot tell its master. The checks that follow do not poll: the
  // master's first answer must already do without the dead slave.
  dying->signal(SIGKILL);
  dying->wait();
  EXPECT_EQ(instanceNames(object), (std::set<std::string>{"ProbeReader0"}));
  EXPECT_EQ(slaves(), 0u);
}

TEST_F(ManagerObject, SlaveWithoutMasterSaysSo) {
  // A port picked as free, with nothing started on it, replaces the fixture's port, where a master
  // would answer.
  const int nobody = freeLoopbackPort();
  std::unique_ptr<Process> lone = startManager(
      "lone", "ProbeWriter", false, {"corba.master_manager: 127.0.0.1:" + std::to_string(nobody)});
  EXPECT_TRUE(lone->waitForError(
      "Master manager not found at corbaloc::127.0.0.1:" + std::to_string(nobody) + "/manager"));
  // A missing master is reported but does not end the slave.
  EXPECT_TRUE(lone->running());
}

TEST_F(ManagerObject, ShutdownEndsTheProcessCleanly) {
  // Wait until the component is bound; otherwise its absence from the list at the end would prove
  // nothing.
  ASSERT_TRUE(waitUntilReachable(ns, "ProbeReader0"));
  // The call must still return its code, so the process may end only after it has replied.
  EXPECT_EQ(object->shutdown(), RTC::RTC_OK);
  EXPECT_EQ(master->wait(), 0) << master->errors();
  // The name server is a process of its own and outlives the master, so it can show whether the
  // names were taken away.
  const CtlResult ls = rtmCtl(ns.address(), {"ls"});
  EXPECT_EQ(ls.out.find("manager.mgr"), std::string::npos) << ls.out;
  EXPECT_EQ(ls.out.find("ProbeReader0"), std::string::npos) << ls.out;
}

TEST_F(ManagerObject, RtmCtlDrivesTheManager) {
  const std::string path = hostName() + ".host_cxt/manager.mgr";
  CtlResult r = rtmCtl(ns.address(), {"ls", "-l"});
  // The column widths and the count are part of the expected text. The count goes from 1 to 2 once
  // RdY has been created.
  EXPECT_NE(r.out.find("manager       1 rtcs  " + path), std::string::npos) << r.out;

  r = rtmCtl(ns.address(), {"create", "manager", "ProbeReader?instance_name=RdY"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RdY\n");
  r = rtmCtl(ns.address(), {"ls", "-l"});
  EXPECT_NE(r.out.find("2 rtcs  " + path), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RdY.rtc"), std::string::npos) << r.out;

  // `err` need only occur somewhere in what rtm-ctl writes to its error output. Each row needs
  // three arguments, since the failure message prints args[2].
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The rows build on one another: ProbeWriter.so is loaded, unloaded, then refused, and RdY is
  // deleted once before it is missing. Between them they name the manager by its path, by its
  // short name and by corbaloc.
  const Case cases[] = {
      {{"load", path, "ProbeWriter.so"}, 0, ""},
      {{"load", "manager", "Missing.so"},
       1,
       "cannot load Missing.so into " + path + ": BAD_PARAMETER"},
      {{"unload", corbaloc(), "ProbeWriter.so"}, 0, ""},
      {{"unload", "manager", "ProbeWriter.so"}, 1, "BAD_PARAMETER"},
      {{"create", "manager", "NoSuchType"}, 1, "made no component of 'NoSuchType'"},
      {{"delete", "manager", "RdY"}, 0, ""},
      {{"delete", "manager", "RdY"}, 1, "cannot delete RdY in " + path + ": BAD_PARAMETER"},
      {{"delete", "nomanager", "RdY"}, 1, "no manager named nomanager"},
      {{"delete", hostName() + ".host_cxt/ProbeReader0.rtc", "RdY"}, 1, "is not a manager"},
  };
  for (const Case& c : cases) {
    r = rtmCtl(ns.address(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[2] << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
