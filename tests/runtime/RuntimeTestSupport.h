// What the runtime tests share: a scratch directory of their own, a probe
// component that records its callbacks, and a way to start the manager from
// an argument list.
#ifndef TESTS_RUNTIME_RUNTIMETESTSUPPORT_H
#define TESTS_RUNTIME_RUNTIMETESTSUPPORT_H

#include <gtest/gtest.h>
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <stdlib.h>
#include <sys/prctl.h>
#include "ManagerArgs.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScratchDir.h"

namespace rttest {

// A fresh directory per test, removed afterwards; ctest may run several
// test programs at once.
class ScratchDir : public testsupport::ScratchDir {
 public:
  ScratchDir() : testsupport::ScratchDir("runtime_test") {}
  // A file of that text in the directory; its path.
  std::string file(const std::string& name, const std::string& text) const {
    return write(name, text);
  }
};

// One callback as the probe saw it: its bound parameter at that moment, the
// thread it ran on and that thread's timer slack (ns).
struct Call {
  std::string name;
  int level;
  std::thread::id thread;
  long timerSlack;
};

// Records every callback (name and the bound "level" parameter); a callback
// can be told to fail by returning an error or by throwing.
class Probe : public RTC::DataFlowComponentBase {
 public:
  explicit Probe(RTC::Manager* manager, std::vector<Call>* log = nullptr)
      : RTC::DataFlowComponentBase(manager), log_(log ? log : &ownLog) {}
  ~Probe() override { append("deleted"); }  // never throws

  std::vector<Call> ownLog;
  std::set<std::string> failing;   // return RTC_ERROR
  std::set<std::string> throwing;  // throw
  int level = -1;
  int levelAtBind = -1;
  std::string label;

  // Safe to call while an execution context runs the probe on its thread.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.name);
    return out;
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return *log_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_->clear();
  }

 protected:
  RTC::ReturnCode_t onInitialize() override {
    bindParameter("level", level, "1");
    levelAtBind = level;
    bindParameter("label", label, "none");
    return record("onInitialize");
  }
  RTC::ReturnCode_t onFinalize() override { return record("onFinalize"); }
  RTC::ReturnCode_t onStartup(RTC::UniqueId) override { return record("onStartup"); }
  RTC::ReturnCode_t onShutdown(RTC::UniqueId) override { return record("onShutdown"); }
  RTC::ReturnCode_t onActivated(RTC::UniqueId) override { return record("onActivated"); }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override { return record("onDeactivated"); }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override { return record("onExecute"); }
  RTC::ReturnCode_t onAborting(RTC::UniqueId) override { return record("onAborting"); }
  RTC::ReturnCode_t onError(RTC::UniqueId) override { return record("onError"); }
  RTC::ReturnCode_t onReset(RTC::UniqueId) override { return record("onReset"); }
  RTC::ReturnCode_t onStateUpdate(RTC::UniqueId) override { return record("onStateUpdate"); }

 private:
  void append(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_->push_back(Call{name, level, std::this_thread::get_id(), prctl(PR_GET_TIMERSLACK)});
  }
  RTC::ReturnCode_t record(const std::string& name) {
    append(name);
    if (throwing.count(name)) throw std::runtime_error(name + " threw");
    return failing.count(name) ? RTC::RTC_ERROR : RTC::RTC_OK;
  }
  std::vector<Call>* log_;
  mutable std::mutex mutex_;
};

// Manager::init from a list of arguments (argv[0] added).
inline RTC::Manager* initManager(const std::vector<std::string>& args) {
  return testsupport::initManager("runtime_test", args);
}

}  // namespace rttest

#endif
