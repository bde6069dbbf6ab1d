/*
 * Keeps named configuration sets as a tree of set and parameter, and converts their text into the
 * bound parameters in m_params. Changes to the sets only raise m_changed; the parameters follow
 * when applyChanged or an update overload runs. setConfigurationSetValues and
 * removeConfigurationSet also clear m_isActive, which holds applyChanged back until activateSet.
 * m_mutex guards all of this and is not recursive, so a method holding it must not call another
 * that locks.
 */
#include <rtm/ConfigAdmin.h>
#include <rtm/Manager.h>
#include <rtm/detail/Logger.h>

#include <algorithm>

namespace RTC {

ConfigAdmin::ConfigAdmin() : m_active("default"), m_isActive(true), m_changed(true) {}

// Takes the sets from the "conf" node, one child for each set and below it one for each parameter.
// Values already stored under the same names are overwritten.
void ConfigAdmin::seed(const coil::Properties& componentProperties) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_owner = componentProperties.getProperty("instance_name");
  const coil::Properties* conf = componentProperties.findNode("conf");
  if (conf == nullptr) return;
  for (const coil::Properties* set : conf->getLeaf()) {
    std::string name = set->getName();
    // Names that begin with two underscores are not taken in as sets.
    if (name.size() >= 2 && name.compare(0, 2, "__") == 0) continue;
    for (const coil::Properties* param : set->getLeaf())
      m_sets.setProperty(name + "." + param->getName(),
                         param->getValue().empty() ? param->getDefaultValue() : param->getValue());
  }
  m_changed = true;
}

// Called with m_mutex held. Text that does not convert is replaced by the parameter's default, and
// a warning is logged if there is a Manager to log through.
void ConfigAdmin::applyLocked(Param& param, const std::string& set, const std::string& text) {
  if (param.apply(text.c_str())) return;
  param.apply(param.defaultText.c_str());
  if (Manager* manager = Manager::existingInstance())
    RTM_LOG(manager->logger(), WARN,
            (m_owner.empty() ? std::string() : m_owner + ": ")
                << "configuration parameter " << set << "." << param.name << " value '" << text
                << "' does not convert; its default '" << param.defaultText << "' applies");
}

namespace {

const std::string& textOf(const coil::Properties& node) {
  return node.getValue().empty() ? node.getDefaultValue() : node.getValue();
}

}  // namespace

void ConfigAdmin::applyChanged() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_isActive) return;  // kept as changed until a set is activated
  // Reads and clears the flag in one step. It is raised under m_mutex, so a change made from now
  // on waits for the lock and is picked up by the next call.
  if (!m_changed.exchange(false)) return;
  const coil::Properties* set = m_sets.findNode(m_active);
  if (set == nullptr) return;
  // Parameters that the set does not mention keep their present values.
  for (Param& param : m_params)
    if (const coil::Properties* node = set->hasKey(param.name.c_str()))
      applyLocked(param, m_active, textOf(*node));
}

// Applies a set at once, active or not, and leaves m_active, m_changed and m_isActive as they are.
void ConfigAdmin::update(const char* config_set) {
  if (config_set == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  const coil::Properties* set = m_sets.hasKey(config_set);
  if (set == nullptr) return;
  for (Param& param : m_params)
    if (const coil::Properties* node = set->hasKey(param.name.c_str()))
      applyLocked(param, config_set, textOf(*node));
}

void ConfigAdmin::update(const char* config_set, const char* config_param) {
  if (config_set == nullptr || config_param == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  const coil::Properties* set = m_sets.hasKey(config_set);
  const coil::Properties* node = set ? set->hasKey(config_param) : nullptr;
  if (node == nullptr) return;
  for (Param& param : m_params)
    if (param.name == config_param) applyLocked(param, config_set, textOf(*node));
}

const char* ConfigAdmin::getActiveId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_active.c_str();
}

bool ConfigAdmin::isActive() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_isActive;
}

bool ConfigAdmin::isChanged() const { return m_changed.load(); }

bool ConfigAdmin::isExist(const char* param_name) const {
  if (param_name == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Param& param : m_params)
    if (param.name == param_name) return true;
  return false;
}

// Refuses names that begin with an underscore; activateSet itself has no such rule.
bool ConfigAdmin::activateConfigurationSet(const char* config_id) {
  if (config_id == nullptr || config_id[0] == '_') return false;
  return activateSet(config_id);
}

// Merges into the set of that name, creating it if need be, and leaves parameters that are not
// given alone. A dot in the name is refused because the key built below would be split there.
bool ConfigAdmin::setConfigurationSetValues(const coil::Properties& config_set) {
  const std::string name = config_set.getName();
  if (name.empty() || name.find('.') != std::string::npos) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::string& key : config_set.propertyNames())
    m_sets.setProperty(name + "." + key, config_set.getProperty(key));
  m_changed = true;
  // The new values wait until a set is activated again.
  m_isActive = false;
  return true;
}

bool ConfigAdmin::addConfigurationSet(const coil::Properties& configuration_set) {
  const std::string name = configuration_set.getName();
  if (name.empty() || name.find('.') != std::string::npos) return false;
  {
    // Locked in a block of its own because setConfigurationSetValues takes the same mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sets.hasKey(name.c_str()) != nullptr) return false;
    // Created here so that a set without parameters exists too, and so that the name is taken
    // before the lock is released.
    m_sets.createNode(name);
    m_added.push_back(name);
  }
  return setConfigurationSetValues(configuration_set);
}

bool ConfigAdmin::removeConfigurationSet(const char* config_id) {
  if (config_id == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto added = std::find(m_added.begin(), m_added.end(), config_id);
  // Only sets recorded by addConfigurationSet can go, and not while they are the active one.
  if (added == m_added.end() || m_active == config_id) return false;
  // removeNode hands over ownership, so the node is deleted here; pointers and references to this
  // set end with it.
  delete m_sets.removeNode(config_id);
  m_added.erase(added);
  m_changed = true;
  m_isActive = false;
  return true;
}

const std::vector<coil::Properties*>& ConfigAdmin::getConfigurationSets() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sets.getLeaf();
}

// An unknown or null id gives an empty Properties instead of an error.
const coil::Properties& ConfigAdmin::getConfigurationSet(const char* config_id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const coil::Properties* set = config_id ? m_sets.hasKey(config_id) : nullptr;
  return set ? *set : m_empty;
}

const coil::Properties& ConfigAdmin::getActiveConfigurationSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const coil::Properties* set = m_sets.hasKey(m_active.c_str());
  return set ? *set : m_empty;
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

bool ConfigAdmin::converts(const std::string& param, const std::string& value) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Param& p : m_params)
    if (p.name == param) return p.converts(value.c_str());
  // With no bound parameter of that name there is no conversion to fail, so any text is accepted.
  return true;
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
  // Raised even when this set was active already, so activating it again applies its values
  // afresh.
  m_changed = true;
  m_isActive = true;
  return true;
}

// An empty set name means the active set. When the result is false, value has not been touched.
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
  if (param.empty() || param.find('.') != std::string::npos) return false;
  m_sets.setProperty(target + "." + param, value);
  // A value stored in another set is applied only once that set is activated or passed to update.
  if (target == m_active) m_changed = true;
  return true;
}

}  // namespace RTC
