// Configuration sets of a component and the variables bound to their
// parameters. Sets are seeded from the component's conf.<set>.<param>
// properties; the active set reaches the bound variables only at update().
#ifndef RTM_CONFIGADMIN_H
#define RTM_CONFIGADMIN_H

#include <coil/Properties.h>
#include <coil/stringutil.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {

class ConfigAdmin {
 public:
  ConfigAdmin();

  // Converts `def` into `var` at once. A text that later fails to convert
  // makes the binding convert its default text again.
  template <typename VarType>
  bool bindParameter(const char* name, VarType& var, const char* def,
                     bool (*trans)(VarType&, const char*)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_params.size(); ++i)
      if (m_params[i].name == name) return false;
    Param param;
    param.name = name;
    param.defaultText = def ? def : "";
    param.apply = [&var, trans](const char* text) { return trans(var, text); };
    if (!param.apply(param.defaultText.c_str())) return false;
    m_params.push_back(param);
    return true;
  }

  // Seeds the sets from "conf.<set>.<param>" keys; sets named "__...__"
  // (widget hints and the like) are not sets.
  void seed(const coil::Properties& componentProperties);

  // Applies the active set to the bound variables if anything changed. A
  // value that does not convert is logged (instance, parameter, value) and
  // its parameter's default applies.
  void update();

  bool haveConfig(const std::string& set) const;
  std::vector<std::string> setNames() const;
  std::vector<std::string> parameterNames() const;
  std::string activeSet() const;
  bool activateSet(const std::string& set);
  // Value of a parameter in a set ("" for the active one); false if absent.
  bool getParameter(const std::string& param, std::string& value,
                    const std::string& set = "") const;
  bool setParameter(const std::string& param, const std::string& value,
                    const std::string& set = "");

 private:
  struct Param {
    std::string name;
    std::string defaultText;
    std::function<bool(const char*)> apply;
  };

  mutable std::mutex m_mutex;
  std::string m_owner;  // the instance name, for messages
  coil::Properties m_sets;
  std::string m_active;
  std::vector<Param> m_params;
  // Set under the mutex; read without it by update(), once every cycle.
  std::atomic<bool> m_changed;
};

}  // namespace RTC

#endif
