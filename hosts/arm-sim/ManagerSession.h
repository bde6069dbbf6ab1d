// The process's manager for the length of a scope: created from the
// command line, shut down (every component with it) when the scope ends,
// whichever way it ends.
#ifndef ARMSIM_MANAGERSESSION_H
#define ARMSIM_MANAGERSESSION_H

#include <rtm/Manager.h>

#include <string>
#include <vector>

namespace armsim {

class ManagerSession {
 public:
  // `args` as Manager::init takes them, argv[0] first. Check ok().
  explicit ManagerSession(std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    manager_ = RTC::Manager::init(static_cast<int>(args.size()), argv.data());
  }
  ~ManagerSession() { shutdown(); }
  ManagerSession(const ManagerSession&) = delete;
  ManagerSession& operator=(const ManagerSession&) = delete;

  bool ok() const { return manager_ != nullptr; }
  // Why the manager could not start.
  const std::string& error() const { return RTC::Manager::initError(); }
  RTC::Manager& manager() const { return *manager_; }

  // Early, when what follows must see the components gone; idempotent.
  void shutdown() {
    if (manager_ != nullptr) manager_->shutdown();
    manager_ = nullptr;
  }

 private:
  RTC::Manager* manager_ = nullptr;
};

}  // namespace armsim

#endif
