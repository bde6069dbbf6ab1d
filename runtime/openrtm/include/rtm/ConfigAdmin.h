// Configuration sets of a component and the variables bound to their
// parameters. Sets are seeded from the component's conf.<set>.<param>
// properties; the active set reaches the bound variables only at update().
#ifndef RTM_CONFIGADMIN_H
#define RTM_CONFIGADMIN_H

#include <coil/Properties.h>
#include <coil/stringutil.h>
#include <rtm/Export.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {

class RTM_EXPORT ConfigAdmin {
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
    // Into a value of its own: the bound one belongs to the component's thread.
    param.converts = [trans](const char* text) {
      VarType probe = VarType();
      return trans(probe, text);
    };
    if (!param.apply(param.defaultText.c_str())) return false;
    m_params.push_back(param);
    return true;
  }

  // Seeds the sets from "conf.<set>.<param>" keys; sets named "__...__"
  // (widget hints and the like) are not sets.
  void seed(const coil::Properties& componentProperties);

  // Applies the active set to the bound variables if anything changed and
  // a set is active. A value that does not convert is logged (instance,
  // parameter, value) and its parameter's default applies.
  // Inline: every component's period asks, and nothing has changed.
  void update() {
    if (m_changed.load(std::memory_order_acquire)) applyChanged();
  }
  // Applies every bound parameter that set `config_set` holds, now, whether
  // or not it is the active set (which stays as it is); an unknown set
  // changes nothing.
  void update(const char* config_set);
  // Applies one parameter of `config_set`.
  void update(const char* config_set, const char* config_param);

  // --- the framework's interface to the sets ---------------------------------
  // The active set's name ("default" at first).
  const char* getActiveId() const;
  bool isActive() const;  // false after a set was changed, added or removed, until one is activated
  bool isChanged() const;                      // something to apply at the next update()
  bool isExist(const char* param_name) const;  // a parameter of that name is bound
  // False for null, a name starting with '_', or an unknown set. The values
  // reach the variables at the next update().
  bool activateConfigurationSet(const char* config_id);
  // Merges the leaves of `config_set` into the set named config_set.getName(),
  // creating it; false for an empty name.
  bool setConfigurationSetValues(const coil::Properties& config_set);
  // A new set; false for an empty name or one that exists.
  bool addConfigurationSet(const coil::Properties& configuration_set);
  // Only a set added by addConfigurationSet, and not while it is active.
  bool removeConfigurationSet(const char* config_id);
  // Views of the sets: the set nodes, one set (empty if unknown), the
  // active one. They stay valid until the sets change.
  const std::vector<coil::Properties*>& getConfigurationSets() const;
  const coil::Properties& getConfigurationSet(const char* config_id) const;
  const coil::Properties& getActiveConfigurationSet() const;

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
  // Whether `value` converts to the bound parameter's type (true for a
  // name that is not bound: nothing would convert it).
  bool converts(const std::string& param, const std::string& value) const;

 private:
  struct Param {
    std::string name;
    std::string defaultText;
    std::function<bool(const char*)> apply;
    std::function<bool(const char*)> converts;
  };
  // update() once something changed.
  void applyChanged();
  // Applies `text` to `param`, else its default (logged); under m_mutex.
  void applyLocked(Param& param, const std::string& set, const std::string& text);

  mutable std::mutex m_mutex;
  std::string m_owner;  // the instance name, for messages
  coil::Properties m_sets;
  std::string m_active;
  bool m_isActive;
  std::vector<std::string> m_added;  // sets addConfigurationSet made, which may be removed
  coil::Properties m_empty;
  std::vector<Param> m_params;
  // Set under the mutex; read without it by update(), once every cycle.
  std::atomic<bool> m_changed;
};

}  // namespace RTC

#endif
