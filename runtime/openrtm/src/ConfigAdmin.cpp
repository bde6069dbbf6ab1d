/*
 * Keeps named sets of parameter values as text and copies the active set into the parameters bound
 * to the component. Callers change the stored text or the active set under m_mutex and raise
 * m_changed; the bound parameters take new values only when update() next runs. Text that does not
 * convert falls back to the parameter's default there.
 */
#include <rtm/ConfigAdmin.h>
#include <rtm/Manager.h>
#include <rtm/detail/Logger.h>

namespace RTC {

ConfigAdmin::ConfigAdmin() : m_active("default"), m_changed(true) {}

// Stores each value under "set.parameter", so a "gain" below conf.default ends up as
// "default.gain". Sets whose names begin with "__" are left out, and an empty value is replaced by
// the node's default.
void ConfigAdmin::seed(const coil::Properties& componentProperties) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_owner = componentProperties.getProperty("instance_name");
  const coil::Properties* conf = componentProperties.findNode("conf");
  if (conf == nullptr) return;
  for (const coil::Properties* set : conf->getLeaf()) {
    std::string name = set->getName();
    if (name.size() >= 2 && name.compare(0, 2, "__") == 0) continue;
    for (const coil::Properties* param : set->getLeaf())
      m_sets.setProperty(name + "." + param->getName(),
                         param->getValue().empty() ? param->getDefaultValue() : param->getValue());
  }
  m_changed = true;
}

void ConfigAdmin::update() {
  if (!m_changed.load(std::memory_order_acquire)) return;  // the usual case
  std::unique_lock<std::mutex> lock(m_mutex);
  // Tested again under the lock, because another caller may have consumed the change in between.
  // The flag drops before the set is looked up, so a missing active set is not retried until the
  // next change.
  if (!m_changed.exchange(false)) return;
  const coil::Properties* set = m_sets.findNode(m_active);
  if (set == nullptr) return;
  for (Param& param : m_params) {
    const coil::Properties* node = set->hasKey(param.name.c_str());
    // A parameter that the active set does not mention keeps the value it has.
    if (node == nullptr) continue;
    const std::string& text = node->getValue().empty() ? node->getDefaultValue() : node->getValue();
    if (param.apply(text.c_str())) continue;
    param.apply(param.defaultText.c_str());
    if (Manager* manager = Manager::existingInstance())
      RTM_LOG(manager->logger(), WARN,
              (m_owner.empty() ? std::string() : m_owner + ": ")
                  << "configuration parameter " << m_active << "." << param.name << " value '"
                  << text << "' does not convert; its default '" << param.defaultText
                  << "' applies");
  }
}

bool ConfigAdmin::haveConfig(const std::string& set) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sets.hasKey(set.c_str()) != nullptr;
}

std::vector<std::string> ConfigAdmin::setNames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> names;
  for (const coil::Properties* set : m_sets.getLeaf()) names.push_back(set->getName());
  return names;
}

std::vector<std::string> ConfigAdmin::parameterNames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> names;
  for (const Param& param : m_params) names.push_back(param.name);
  return names;
}

std::string ConfigAdmin::activeSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_active;
}

bool ConfigAdmin::activateSet(const std::string& set) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_sets.hasKey(set.c_str()) == nullptr) return false;
  m_active = set;
  m_changed = true;
  return true;
}

bool ConfigAdmin::getParameter(const std::string& param, std::string& value,
                               const std::string& set) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const coil::Properties* node = m_sets.findNode((set.empty() ? m_active : set) + "." + param);
  if (node == nullptr) return false;
  value = node->getValue().empty() ? node->getDefaultValue() : node->getValue();
  return true;
}

bool ConfigAdmin::setParameter(const std::string& param, const std::string& value,
                               const std::string& set) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string target = set.empty() ? m_active : set;
  // A dot would split the name into further levels of the key path: "a.b" in set "default" would
  // become "default.a.b".
  if (param.empty() || param.find('.') != std::string::npos) return false;
  m_sets.setProperty(target + "." + param, value);
  // A change to an inactive set needs no flag, since activateSet() raises it when that set is
  // chosen.
  if (target == m_active) m_changed = true;
  return true;
}

}  // namespace RTC
