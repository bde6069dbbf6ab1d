// Starting the manager from a test or a benchmark: its command line from a
// list of strings, and "key:value" settings as -o options.
#ifndef ARM_TESTS_SUPPORT_MANAGERARGS_H
#define ARM_TESTS_SUPPORT_MANAGERARGS_H

#include <rtm/Manager.h>

#include <string>
#include <vector>

namespace testsupport {

// -o before each "key:value" setting.
inline std::vector<std::string> asOptions(const std::vector<std::string>& settings) {
  std::vector<std::string> args;
  for (const std::string& s : settings) {
    args.push_back("-o");
    args.push_back(s);
  }
  return args;
}

// Manager::init with `program` as argv[0] and `args` after it.
inline RTC::Manager* initManager(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return RTC::Manager::init(static_cast<int>(all.size()), argv.data());
}

}  // namespace testsupport

#endif
