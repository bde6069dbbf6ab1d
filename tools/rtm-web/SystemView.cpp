/*
 * Turns what a naming service lists into one JSON picture of components, ports and connections,
 * and carries out changes to that system asked for as JSON. act() picks the operation, and the
 * methods behind it look components and ports up afresh by path and name, so no component
 * reference is kept between requests. The naming directory is the shared state: it is made on
 * first use under a mutex and dropped when listing fails. save() reduces a snapshot to a file;
 * restore() compares such a file with a fresh snapshot and then works through configuration,
 * connections and states in that order. Refusals and remote failures reach the caller as Failure,
 * except in snapshot(), which writes them into the picture.
 */
#include "SystemView.h"

#include <rtm/detail/CdrSample.h>

#include <coil/Properties.h>
#include <rtm/PortBase.h>
#include <rtm/RTC.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "NameValueList.h"

namespace rtmweb {

using rtmctl::Failure;
using rtmctl::property;
using rtmctl::stateName;

namespace {

// The size test has to come first: with a text shorter than the tail, the subtraction would wrap
// around to a huge unsigned offset.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "Pelorine0.u" -> "u": port names carry their component's instance name.
std::string shortName(const std::string& full) {
  // Splits at the first dot, so "a.b.c" gives "b.c"; a name without a dot comes back whole.
  const std::size_t dot = full.find('.');
  return dot == std::string::npos ? full : full.substr(dot + 1);
}

// The words returned here are compared as text elsewhere: connect() demands "out" and "in", and
// connectionsOf() tells the two ends apart by them. An unknown or absent port type becomes "?".
std::string portKind(const RTC::PortProfile& profile) {
  const std::string type = property(profile.properties, "port.port_type");
  if (type == "DataInPort") return "in";
  if (type == "DataOutPort") return "out";
  if (type == "CorbaPort") return "service";
  return "?";
}

// The data type in full, from the sample an out-port shows in its profile.
CORBA::TypeCode_ptr typeCodeOf(const RTC::PortProfile& profile) {
  // type() hands out a reference the caller must release, which is why callers put the result into
  // a TypeCode_var. A port without the property gives nil, to be tested before use.
  for (CORBA::ULong i = 0; i < profile.properties.length(); ++i)
    if (std::strcmp(profile.properties[i].name.in(), "dataport.data_value") == 0)
      return profile.properties[i].value.type();
  return CORBA::TypeCode::_nil();
}

// The string-valued properties; references and addresses a port adds for
// its own use are left out (they belong to one run of one process).
std::map<std::string, std::string> properties(const SDOPackage::NVList& list) {
  std::map<std::string, std::string> out;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const std::string name = list[i].name.in();
    const char* value = nullptr;
    // The extraction succeeds for string values alone. The pointer still belongs to the Any, so
    // the text is copied into the map below.
    if (!(list[i].value >>= value)) continue;
    if (name.find("_ior") != std::string::npos || name.find("_ref") != std::string::npos) continue;
    out[name] = value;
  }
  return out;
}

// Sets read before a refusal stay in the result. The active set is asked for last, so a component
// with no active one still shows its sets, with "active" left empty. A CORBA system exception is
// not caught here and goes up to snapshot(), which marks the component unreachable.
Json configurationOf(RTC::RTObject_ptr rtc) {
  Json out{{"active", ""}, {"sets", Json::object()}};
  SDOPackage::Configuration_var configuration = rtc->get_configuration();
  try {
    SDOPackage::ConfigurationSetList_var sets = configuration->get_configuration_sets();
    for (CORBA::ULong i = 0; i < sets->length(); ++i) {
      Json values = Json::object();
      const SDOPackage::NVList& data = sets[i].configuration_data;
      for (CORBA::ULong k = 0; k < data.length(); ++k)
        values[data[k].name.in()] = property(data, data[k].name.in());
      out["sets"][sets[i].id.in()] = values;
    }
    SDOPackage::ConfigurationSet_var active = configuration->get_active_configuration_set();
    out["active"] = active->id.in();
  } catch (const SDOPackage::NotAvailable&) {
  } catch (const SDOPackage::InternalError&) {
  }
  return out;
}

// Connection keys the page may send, with or without "dataport.".
bool allowedKey(const std::string& key) {
  // These are compared as prefixes of the full key, so "dataport.buffer." admits the whole family
  // below it. connect() therefore adds a left-out "dataport." before asking. The data type is not
  // among them: connect() takes it from the out-port, and connectionKeys() leaves it out of
  // comparisons.
  static const char* const prefixes[] = {"dataport.subscription_type", "dataport.dataflow_type",
                                         "dataport.interface_type",    "dataport.publisher.",
                                         "dataport.buffer.",           "dataport.outport.buffer.",
                                         "dataport.inport.buffer.",    "dataport.call_timeout",
                                         "dataport.push_rate",         "dataport.serializer."};
  for (const char* p : prefixes)
    if (key.compare(0, std::strlen(p), p) == 0) return true;
  return false;
}

}  // namespace

// A port as port() found it. The profile is the one read during that lookup, so kind() and
// dataType() make no further remote call and do not follow later changes.
struct SystemView::PortHandle {
  RTC::PortService_var service;
  RTC::PortProfile_var profile;
  std::string label;  // Comp0.port
  std::string path;   // the component's
  std::string kind() const { return portKind(profile.in()); }
  std::string dataType() const { return property(profile->properties, "dataport.data_type"); }
};

// The ORB reference is duplicated, so the caller keeps its own. The directory is not made here but
// by the first call that needs it.
SystemView::SystemView(CORBA::ORB_ptr orb, const std::string& nameServer)
    : m_orb(CORBA::ORB::_duplicate(orb)), m_nameServer(nameServer) {}

// Returning a shared_ptr lets a caller go on using its directory while snapshot() in another
// thread drops the member. Should the constructor throw, the member stays empty and the next call
// tries again.
std::shared_ptr<rtmctl::NameDirectory> SystemView::directory() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_directory) m_directory = std::make_shared<rtmctl::NameDirectory>(m_orb, m_nameServer);
  return m_directory;
}

// The caller owns the returned reference. Both resolving and narrowing may call out to another
// process, so both stand inside the try; the Failure for a nil result passes the catch clause
// unchanged.
RTC::RTObject_ptr SystemView::component(const std::string& path) {
  try {
    CORBA::Object_var object = directory()->resolvePath(path);
    RTC::RTObject_var rtc = RTC::RTObject::_narrow(object);
    if (CORBA::is_nil(rtc)) throw Failure(path + " is no component");
    return rtc._retn();
  } catch (const CORBA::SystemException& e) {
    throw Failure(path + " does not answer (" + e._name() + "): its process is gone or hung");
  }
}

// Asks the ports for their profiles one after the other until one matches, at one remote call per
// port. The names passed on the way are collected for the error text: asking for "w" where there
// are "u" and "v" ends in "has no port w (ports: u, v)".
SystemView::PortHandle SystemView::port(const std::string& path, const std::string& name) {
  RTC::RTObject_var rtc = component(path);
  try {
    RTC::PortServiceList_var ports = rtc->get_ports();
    std::string known;
    for (CORBA::ULong i = 0; i < ports->length(); ++i) {
      RTC::PortProfile_var profile = ports[i]->get_port_profile();
      const std::string full = profile->name.in();
      // The wanted name comes without the instance name, so "u" matches "Pelorine0.u". The
      // reference is duplicated because the list releases its own elements when this method
      // returns.
      if (shortName(full) == name)
        return PortHandle{RTC::PortService::_duplicate(ports[i]), profile._retn(), full, path};
      known += (known.empty() ? "" : ", ") + shortName(full);
    }
    throw Failure(path + " has no port " + name + " (ports: " + (known.empty() ? "none" : known) +
                  ")");
  } catch (const CORBA::SystemException& e) {
    throw Failure(path + " does not answer (" + e._name() + ")");
  }
}

// Uses the first owned context, the same one describe() reads the state from, so the state shown
// is the one a change acts on. The caller owns the returned duplicate.
RTC::ExecutionContext_ptr SystemView::context(RTC::RTObject_ptr object, const std::string& path) {
  RTC::ExecutionContextList_var owned = object->get_owned_contexts();
  if (owned->length() == 0 || CORBA::is_nil(owned[0]))
    throw Failure(path + " has no execution context");
  return RTC::ExecutionContext::_duplicate(owned[0]);
}

namespace {

// Who is connected to whom, as the ports' profiles tell it.
struct Wiring {
  // One port of a listed component: the component's path, the port's short name and the word from
  // portKind().
  struct End {
    std::string component, port, kind;
  };
  // Connector profiles name their ports by reference only; the stringified reference is what ties
  // such an entry to a component and a port name.
  std::map<std::string, End> ends;  // by the port's reference, as text
  struct Connector {
    std::string id, name;
    std::vector<std::string> ports;
    std::map<std::string, std::string> properties;
  };
  // By connector id, so a connection shown by both of its ports is held once.
  std::map<std::string, Connector> connectors;
};

Json portOf(const RTC::PortProfile& p) {
  const std::string kind = portKind(p);
  Json port{{"name", shortName(p.name.in())},
            {"kind", kind},
            {"dataType", property(p.properties, "dataport.data_type")}};
  if (kind == "out") {
    CORBA::TypeCode_var type = typeCodeOf(p);
    // These are the conditions outPort() checks before it hands a port out, so the two must change
    // together. The nil test comes first because the other two use the type.
    port["plottable"] =
        !CORBA::is_nil(type) && port["dataType"] == type->id() && RTC::CdrLayout(type).complete();
    port["subscriptions"] = property(p.properties, "dataport.subscription_type");
  }
  return port;
}

// The port as an end, and each of its connectors the first time one of its
// ports shows it.
void noteWiring(CORBA::ORB_ptr orb, const std::string& path, const RTC::PortProfile& p,
                Wiring& wiring) {
  // A port without a reference cannot be recognised in a connector's port list, so it is not
  // recorded as an end.
  if (!CORBA::is_nil(p.port_ref)) {
    CORBA::String_var ior = orb->object_to_string(p.port_ref);
    wiring.ends[ior.in()] = Wiring::End{path, shortName(p.name.in()), portKind(p)};
  }
  for (CORBA::ULong k = 0; k < p.connector_profiles.length(); ++k) {
    const RTC::ConnectorProfile& cp = p.connector_profiles[k];
    // The lookup creates an empty entry for a new id. A filled id therefore means that another
    // port has already described this connector, and the rest is skipped.
    Wiring::Connector& connector = wiring.connectors[cp.connector_id.in()];
    if (!connector.id.empty()) continue;
    connector.id = cp.connector_id.in();
    connector.name = cp.name.in();
    for (CORBA::ULong n = 0; n < cp.ports.length(); ++n) {
      if (CORBA::is_nil(cp.ports[n])) continue;
      CORBA::String_var ior = orb->object_to_string(cp.ports[n]);
      connector.ports.push_back(ior.in());
    }
    connector.properties = properties(cp.properties);
  }
}

// Fills `c` as far as the component answers: what was read before it
// stops stays in the picture.
void describe(CORBA::ORB_ptr orb, RTC::RTObject_ptr rtc, const std::string& path, Json& c,
              Wiring& wiring) {
  // The order of reading decides what a failing component still shows: name, type and category
  // come first, then the state, the ports and at last the configuration. An exception is left to
  // snapshot(), and `c` and `wiring` keep what was entered up to then.
  RTC::ComponentProfile_var profile = rtc->get_component_profile();
  c["name"] = profile->instance_name.in();
  c["type"] = profile->type_name.in();
  c["category"] = profile->category.in();
  RTC::ExecutionContextList_var owned = rtc->get_owned_contexts();
  if (owned->length() > 0 && !CORBA::is_nil(owned[0])) {
    c["state"] = stateName(owned[0]->get_component_state(rtc));
    c["rate"] = owned[0]->get_rate();
  } else {
    // A component without a context has no state to restore; restoreStates() acts on "ACTIVE" and
    // "INACTIVE" and passes over this mark.
    c["state"] = "-";
  }
  for (CORBA::ULong i = 0; i < profile->port_profiles.length(); ++i) {
    const RTC::PortProfile& p = profile->port_profiles[i];
    c["ports"].push_back(portOf(p));
    noteWiring(orb, path, p, wiring);
  }
  c["configuration"] = configurationOf(rtc);
}

// A connection is drawn between two ports of listed components; a
// tool's own tap (rtm-ctl print, this server's plots) has no box.
Json connectionsOf(const Wiring& wiring) {
  Json out = Json::array();
  for (const auto& entry : wiring.connectors) {
    const Wiring::Connector& connector = entry.second;
    // A reference not found among the ends belongs to a port outside the listed components, and
    // its side stays null. Two service ports leave `to` null as well, since neither is of kind
    // "in", so their connection is not drawn.
    const Wiring::End *from = nullptr, *to = nullptr;
    for (const std::string& ior : connector.ports) {
      const auto it = wiring.ends.find(ior);
      if (it == wiring.ends.end()) continue;
      if (it->second.kind == "in")
        to = &it->second;
      else
        from = &it->second;
    }
    if (!from || !to) continue;
    out.push_back(Json{{"id", connector.id},
                       {"name", connector.name},
                       {"from", {{"component", from->component}, {"port", from->port}}},
                       {"to", {{"component", to->component}, {"port", to->port}}},
                       {"properties", connector.properties}});
  }
  return out;
}

}  // namespace

Json SystemView::snapshot() {
  Json out{{"nameServer", m_nameServer},
           {"contexts", Json::array()},
           {"components", Json::array()},
           {"connections", Json::array()}};
  // Without the list of names there is no picture: the reply then has its arrays empty and an
  // "error" entry, which save() and restore() turn into a Failure.
  std::vector<std::string> paths;
  try {
    paths = directory()->list("");
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Dropping the directory makes the next directory() call build a new one rather than go on
    // with one that has just failed. The lock can be taken here because directory() has released
    // it by the time the handler runs.
    m_directory.reset();  // asked again next time
    out["error"] = e.what();
    return out;
  } catch (const CORBA::Exception& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_directory.reset();
    out["error"] =
        std::string("the naming service at ") + m_nameServer + " fails (" + e._name() + ")";
    return out;
  }
  Wiring wiring;
  for (const std::string& path : paths) {
    // Names ending in "/" are contexts and those ending in ".rtc" are taken as components; other
    // entries are passed over.
    if (endsWith(path, "/")) {
      out["contexts"].push_back(path);
      continue;
    }
    if (!endsWith(path, ".rtc")) continue;
    // "ports" starts as an array, so a component that fails at once still has an empty list.
    Json c{{"path", path}, {"ports", Json::array()}};
    try {
      CORBA::Object_var object = directory()->resolvePath(path);
      RTC::RTObject_var rtc = RTC::RTObject::_narrow(object);
      // An object that answers but is no component is left out altogether, unlike one that does
      // not answer.
      if (CORBA::is_nil(rtc)) continue;
      describe(m_orb, rtc, path, c, wiring);
    } catch (const CORBA::Exception& e) {
      // One failing component does not end the loop. The state is overwritten even if describe()
      // had already read one, and save() leaves such a component out by this word.
      c["state"] = "UNREACHABLE";
      c["error"] = std::string("does not answer (") + e._name() + ")";
    } catch (const Failure& e) {
      c["state"] = "UNREACHABLE";
      c["error"] = e.what();
    }
    out["components"].push_back(c);
  }
  // Has to wait for the end of the loop, since the two ends of a connection can belong to
  // different components.
  out["connections"] = connectionsOf(wiring);
  return out;
}

// Finds a port that can be plotted, or says why it cannot be: it is no out-port, its sample does
// not match the data type it declares, or the type has parts the layout cannot follow.
SystemView::OutPort SystemView::outPort(const std::string& path, const std::string& name) {
  PortHandle p = port(path, name);
  if (p.kind() != "out") throw Failure(p.label + " is no out-port");
  CORBA::TypeCode_var type = typeCodeOf(p.profile.in());
  if (CORBA::is_nil(type) || p.dataType() != type->id())
    throw Failure(p.label + " does not describe its data type " + p.dataType());
  if (!RTC::CdrLayout(type).complete())
    throw Failure(p.label + ": its data type " + p.dataType() +
                  " has parts that cannot be shown (unions, object references, anys)");
  // The result owns its references: the service is duplicated because the handle releases its own,
  // while the type is handed over by _retn().
  return OutPort{RTC::PortService::_duplicate(p.service), type._retn(), p.dataType()};
}

// Both ports are looked up and compared before anything is built, so a wrong direction or
// differing data types are refused with both names and without a connect call. Returns the id of
// the new connection.
Json SystemView::connect(const Json& request) {
  PortHandle from = port(request.at("from").at("component"), request.at("from").at("port"));
  PortHandle to = port(request.at("to").at("component"), request.at("to").at("port"));
  const std::string what = "cannot connect " + from.label + " and " + to.label;
  if (from.kind() != "out" || to.kind() != "in")
    throw Failure(what + ": a connection goes from an out-port to an in-port");
  if (from.dataType() != to.dataType())
    throw Failure(what + ": data types differ: " + from.label + " carries " + from.dataType() +
                  ", " + to.label + " carries " + to.dataType());
  RTC::ConnectorProfile profile;
  coil::Properties check;
  if (request.contains("properties"))
    for (const auto& item : request["properties"].items()) {
      std::string key = item.key();
      // "dataport." has nine characters. "buffer.length" becomes "dataport.buffer.length", while a
      // key that already carries the prefix stays as it is.
      if (key.compare(0, 9, "dataport.") != 0) key = "dataport." + key;
      if (!allowedKey(key)) throw Failure(what + ": " + item.key() + " is no connection key");
      // Values travel as text: a JSON number 8 becomes "8" and true becomes "true", while a string
      // is taken without its quotes.
      const std::string value =
          item.value().is_string() ? item.value().get<std::string>() : item.value().dump();
      // An empty value counts as not given, so an empty "subscription_type" ends up as the default
      // "flush".
      if (value.empty()) continue;
      rtmctl::append(profile.properties, key, value);
      // The same keys go into a Properties object because parseBufferPolicy() reads that and not
      // the profile's list.
      check.setProperty(key, value);
    }
  // What the ports would refuse with only a return code, said here first.
  RTC::BufferPolicy policy;
  std::string error;
  if (!RTC::parseBufferPolicy(check, policy, error)) throw Failure(what + ": " + error);
  const std::pair<const char*, std::string> defaults[] = {{"dataport.dataflow_type", "push"},
                                                          {"dataport.interface_type", "corba_cdr"},
                                                          {"dataport.subscription_type", "flush"},
                                                          {"dataport.data_type", from.dataType()}};
  // Fills in what the request left open. The data type gets in here alone, as allowedKey() refuses
  // it in a request.
  for (const auto& d : defaults)
    if (property(profile.properties, d.first).empty())
      rtmctl::append(profile.properties, d.first, d.second);
  // Joins the two short port names: "Pelorine0.u" and "Other0.v" give "u_v".
  profile.name = (shortName(from.label) + "_" + shortName(to.label)).c_str();
  // Left empty for the connect call to fill in; the reply reads the id back from this same profile
  // afterwards.
  profile.connector_id = "";
  // The length must be set before the elements are assigned. Assigning a plain reference gives it
  // to the sequence, hence the duplicates beside the ones the handles release.
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(from.service);
  profile.ports[1] = RTC::PortService::_duplicate(to.service);
  RTC::ReturnCode_t code = RTC::RTC_ERROR;
  try {
    code = from.service->connect(profile);
  } catch (const CORBA::SystemException& e) {
    throw Failure(what + ": " + from.path + " does not answer (" + e._name() + ")");
  }
  if (code != RTC::RTC_OK)
    throw Failure(what + ": " + RTC::toString(code) + " (the log of " + from.path +
                  "'s process says why)");
  return Json{{"id", profile.connector_id.in()}};
}

// Works from either end of the connection, as the id is handed to whichever port is named.
void SystemView::disconnect(const std::string& path, const std::string& name,
                            const std::string& id) {
  PortHandle p = port(path, name);
  RTC::ReturnCode_t code = RTC::RTC_ERROR;
  try {
    code = p.service->disconnect(id.c_str());
  } catch (const CORBA::SystemException& e) {
    throw Failure(path + " does not answer (" + e._name() + ")");
  }
  if (code != RTC::RTC_OK)
    throw Failure("cannot disconnect " + id + " of " + p.label + ": " + RTC::toString(code));
}

// Carries out one change of a component's life cycle. "exit" goes to the component itself and
// needs no execution context; the other verbs go through its first owned context, and an unknown
// verb is refused without touching the component's state.
void SystemView::changeState(const std::string& path, const std::string& verb) {
  RTC::RTObject_var rtc = component(path);
  try {
    if (verb == "exit") {
      const RTC::ReturnCode_t code = rtc->exit();
      if (code != RTC::RTC_OK) throw Failure("cannot end " + path + ": " + RTC::toString(code));
      return;
    }
    RTC::ExecutionContext_var ec = context(rtc, path);
    RTC::ReturnCode_t code = RTC::RTC_ERROR;
    if (verb == "activate")
      code = ec->activate_component(rtc);
    else if (verb == "deactivate")
      code = ec->deactivate_component(rtc);
    else if (verb == "reset")
      code = ec->reset_component(rtc);
    else
      throw Failure("no such change: " + verb);
    if (code != RTC::RTC_OK)
      throw Failure("cannot " + verb + " " + path + ": " + RTC::toString(code) + " (it is " +
                    stateName(ec->get_component_state(rtc)) + ")");
    // Takes effect at the context's next period: wait a little for it, so
    // the picture after the reply shows the new state.
    const RTC::LifeCycleState wanted = verb == "activate" ? RTC::ACTIVE_STATE : RTC::INACTIVE_STATE;
    // Running out of the two seconds is no failure: the method returns normally and the next
    // snapshot shows whatever state there is. A component that goes into error on activation uses
    // up the whole wait, since that is not the wanted state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ec->get_component_state(rtc) != wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } catch (const CORBA::SystemException& e) {
    throw Failure(path + " does not answer (" + e._name() + ")");
  }
}

namespace {

// A configuration call whose refusals become one Failure naming what was
// tried, with the component's reason.
template <typename Call>
void configure(const std::string& what, Call call) {
  // A Failure thrown by the call itself matches none of these clauses and passes through with its
  // own text, as the one for a missing parameter in setConfiguration() does.
  try {
    call();
  } catch (const SDOPackage::InvalidParameter& e) {
    throw Failure(what + ": " + e.description.in());
  } catch (const SDOPackage::NotAvailable& e) {
    throw Failure(what + ": " + e.description.in());
  } catch (const SDOPackage::InternalError& e) {
    throw Failure(what + ": " + e.description.in());
  } catch (const CORBA::SystemException& e) {
    throw Failure(what + ": it does not answer (" + e._name() + ")");
  }
}

}  // namespace

// Changes one value by reading the whole set, replacing the value and sending the set back; the
// other values go back as they were read.
void SystemView::setConfiguration(const std::string& path, const std::string& setId,
                                  const std::string& name, const std::string& value) {
  RTC::RTObject_var rtc = component(path);
  const std::string what = "cannot set " + name + " of " + path;
  configure(what, [&] {
    SDOPackage::Configuration_var configuration = rtc->get_configuration();
    // Which set is active, asked before the change: until it is activated
    // again no set is.
    std::string active;
    // A component without an active set leaves `active` empty, so a named set is then stored
    // without being activated.
    try {
      SDOPackage::ConfigurationSet_var current = configuration->get_active_configuration_set();
      active = current->id.in();
    } catch (const SDOPackage::NotAvailable&) {
    }
    SDOPackage::ConfigurationSet_var set = configuration->get_configuration_set(setId.c_str());
    SDOPackage::NVList& data = set->configuration_data;
    // The length stands for "not found", as no valid index reaches it. In a set of three
    // parameters the matches are 0 to 2, and 3 means that there is none.
    CORBA::ULong index = data.length();
    for (CORBA::ULong i = 0; i < data.length(); ++i)
      if (name == data[i].name.in()) index = i;
    if (index == data.length()) throw Failure(what + ": set " + setId + " has no such parameter");
    // `data` refers into `set`, so this changes the set that is sent below. The value is stored as
    // a string, whatever type it had before.
    data[index].value <<= value.c_str();
    configuration->set_configuration_set_values(set.in());
    // The active set's new value reaches the component when it is
    // activated again, as rtm-ctl conf does.
    if (setId == active) configuration->activate_configuration_set(setId.c_str());
  });
}

void SystemView::activateSet(const std::string& path, const std::string& setId) {
  RTC::RTObject_var rtc = component(path);
  const std::string what = "cannot activate set " + setId + " of " + path;
  configure(what, [&] {
    SDOPackage::Configuration_var configuration = rtc->get_configuration();
    configuration->activate_configuration_set(setId.c_str());
  });
}

// Missing fields make at() throw, and a field that is not a string fails on conversion, so "conf"
// needs its value as JSON text even for a number. Operations with nothing to report return an
// empty object.
Json SystemView::act(const Json& request) {
  const std::string op = request.at("op");
  if (op == "connect") return connect(request);
  if (op == "disconnect") {
    disconnect(request.at("component"), request.at("port"), request.at("id"));
    return Json::object();
  }
  if (op == "activate" || op == "deactivate" || op == "reset" || op == "exit") {
    changeState(request.at("component"), op);
    return Json::object();
  }
  if (op == "conf") {
    setConfiguration(request.at("component"), request.at("set"), request.at("name"),
                     request.at("value"));
    return Json::object();
  }
  if (op == "activateSet") {
    activateSet(request.at("component"), request.at("set"));
    return Json::object();
  }
  if (op == "save") return save();
  if (op == "restore") return restore(request.at("system"));
  throw Failure("no such request: " + op);
}

Json SystemView::save() {
  const Json system = snapshot();
  if (system.contains("error")) throw Failure(system["error"].get<std::string>());
  Json file{{"format", "rtm-web system"},
            {"version", 1},
            {"components", Json::array()},
            {"connections", Json::array()}};
  for (const Json& c : system["components"]) {
    // The components that remain were described to the end, so "state" is present and can be read
    // without a default.
    if (c.value("state", "") == "UNREACHABLE") continue;
    file["components"].push_back(Json{{"path", c["path"]},
                                      {"name", c.value("name", "")},
                                      {"type", c.value("type", "")},
                                      {"state", c["state"]},
                                      {"configuration", c.value("configuration", Json::object())}});
  }
  // The connection's id is not saved; restoreConnections() recognises a connection by its two
  // ports and its keys.
  for (const Json& link : system["connections"])
    file["connections"].push_back(
        Json{{"from", link["from"]}, {"to", link["to"]}, {"properties", link["properties"]}});
  return file;
}

namespace {

// The keys a connection was made with, as the file keeps them: what the
// ports add of their own (their ids, the writer's chosen encoding) differs
// from run to run and is not compared.
Json connectionKeys(const Json& properties) {
  // The serializer prefix is 20 characters long. It passes allowedKey(), so it has to be taken out
  // separately here. Saved and present connections both go through this function, which makes
  // their results comparable as JSON objects.
  Json out = Json::object();
  for (const auto& item : properties.items())
    if (allowedKey(item.key()) && item.key().compare(0, 20, "dataport.serializer.") != 0)
      out[item.key()] = item.value();
  return out;
}

// A component is found where it was bound, else by its instance name
// (another host's context on another machine).
std::map<std::string, std::string> place(const Json& file, const Json& now, Json& failed) {
  // Maps saved paths to present ones. A component without an entry is reported here once, and the
  // configuration and state steps then skip it silently.
  std::map<std::string, std::string> where;
  for (const Json& c : file.value("components", Json::array())) {
    const std::string path = c.at("path");
    std::string found;
    for (const Json& n : now["components"])
      if (n["path"] == path) found = path;
    // Tried when the saved path is not listed: a saved "a/Arm0.rtc" is placed at "b/Arm0.rtc" if
    // that one's instance name is also "Arm0". Among several of the same name the last listed is
    // taken, and an empty name matches nothing.
    if (found.empty())
      for (const Json& n : now["components"])
        if (n.value("name", "") == c.value("name", "") && !c.value("name", "").empty())
          found = n["path"];
    if (found.empty()) {
      failed.push_back(path + ": not running");
      continue;
    }
    where[path] = found;
  }
  return where;
}

}  // namespace

// What a restore did and could not do, step by step.
struct SystemView::RestoreLog {
  Json done = Json::array(), failed = Json::array();
  // Runs the step at once, so the callers' lambdas may capture loop variables by reference. A step
  // that throws is noted with its reason and the restore goes on with the next one.
  void attempt(const std::string& what, const std::function<void()>& body) {
    try {
      body();
      done.push_back(what);
    } catch (const Failure& e) {
      failed.push_back(what + ": " + e.what());
    } catch (const std::exception& e) {
      failed.push_back(what + ": " + e.what());
    }
  }
};

Json SystemView::restore(const Json& file) {
  // The object test comes first because value() throws on other JSON types.
  if (!file.is_object() || file.value("format", "") != "rtm-web system")
    throw Failure("not a system file (its \"format\" is not \"rtm-web system\")");
  RestoreLog log;
  // Taken once, before any change. The connection and state steps compare with this picture and
  // not with the effects of the earlier steps; an error in it ends the restore before anything has
  // been touched.
  const Json now = snapshot();
  if (now.contains("error")) throw Failure(now["error"].get<std::string>());
  const Placement where = place(file, now, log.failed);
  // Configuration first, so that components activated below start with it;
  // states last: what was active starts once it is wired.
  restoreConfiguration(file, where, log);
  restoreConnections(file, now, where, log);
  restoreStates(file, now, where, log);
  return Json{{"done", log.done}, {"failed", log.failed}};
}

// Each value is a step of its own, so a refused parameter does not hold back the others. The saved
// active set is activated after its values are in place, so it takes effect with them.
void SystemView::restoreConfiguration(const Json& file, const Placement& where, RestoreLog& log) {
  for (const Json& c : file.value("components", Json::array())) {
    const auto at = where.find(c.at("path"));
    if (at == where.end()) continue;
    const Json conf = c.value("configuration", Json::object());
    const Json sets = conf.value("sets", Json::object());
    for (const auto& set : sets.items())
      for (const auto& value : set.value().items())
        log.attempt("set " + set.key() + "." + value.key() + " of " + at->second, [&] {
          setConfiguration(at->second, set.key(), value.key(), value.value().get<std::string>());
        });
    const std::string active = conf.value("active", "");
    if (!active.empty() && sets.contains(active))
      log.attempt("set " + active + " of " + at->second, [&] { activateSet(at->second, active); });
  }
}

// A saved connection is kept where the same two ports are connected with
// the same keys; other connections between them go, then it is made.
void SystemView::restoreConnections(const Json& file, const Json& now, const Placement& where,
                                    RestoreLog& log) {
  for (const Json& link : file.value("connections", Json::array())) {
    const auto from = where.find(link.at("from").at("component"));
    const auto to = where.find(link.at("to").at("component"));
    const std::string label = link["from"]["component"].get<std::string>() + ":" +
                              link["from"]["port"].get<std::string>() + " -> " +
                              link["to"]["component"].get<std::string>() + ":" +
                              link["to"]["port"].get<std::string>();
    if (from == where.end() || to == where.end()) {
      log.failed.push_back("connect " + label + ": a component is not running");
      continue;
    }
    // Both sides are cut down to the keys that count, so ids and the encoding chosen at run time
    // do not make a connection look different.
    const Json wanted = connectionKeys(link.value("properties", Json::object()));
    bool kept = false;
    std::vector<std::string> others;
    for (const Json& c : now["connections"]) {
      if (c["from"]["component"] != from->second || c["from"]["port"] != link["from"]["port"] ||
          c["to"]["component"] != to->second || c["to"]["port"] != link["to"]["port"])
        continue;
      // The first connection with equal keys is kept; a second equal one and those with other keys
      // are collected for removal. If one equal and one differing connection exist, the differing
      // one goes and nothing is made anew.
      if (!kept && connectionKeys(c["properties"]) == wanted)
        kept = true;
      else
        others.push_back(c["id"]);
    }
    // Comes before the connect, so the old connections between these ports are gone when the new
    // one is made. Each removal is its own step, and a refused one does not prevent the connect.
    for (const std::string& id : others)
      log.attempt("disconnect " + id + " (" + label + ")",
                  [&] { disconnect(from->second, link["from"]["port"], id); });
    if (kept) {
      log.done.push_back("kept " + label);
      continue;
    }
    log.attempt("connect " + label, [&] {
      Json request{{"from", {{"component", from->second}, {"port", link["from"]["port"]}}},
                   {"to", {{"component", to->second}, {"port", link["to"]["port"]}}},
                   {"properties", Json::object()}};
      for (const auto& item : wanted.items())
        if (item.key() != "dataport.data_type") request["properties"][item.key()] = item.value();
      connect(request);
    });
  }
}

// Brings components to their saved state where it differs from the one in the snapshot. A saved
// state other than "ACTIVE" or "INACTIVE", such as "ERROR", causes no change.
void SystemView::restoreStates(const Json& file, const Json& now, const Placement& where,
                               RestoreLog& log) {
  for (const Json& c : file.value("components", Json::array())) {
    const auto at = where.find(c.at("path"));
    if (at == where.end()) continue;
    const std::string wanted = c.value("state", "");
    std::string current;
    for (const Json& n : now["components"])
      if (n["path"] == at->second) current = n.value("state", "");
    if (wanted == current) continue;
    if (wanted == "ACTIVE")
      log.attempt("activate " + at->second, [&] {
        // A component in error is reset first, and changeState() waits for the inactive state
        // before the activation is asked for. If the reset is refused, its Failure skips the
        // activation and the step counts as failed.
        if (current == "ERROR") changeState(at->second, "reset");
        changeState(at->second, "activate");
      });
    else if (wanted == "INACTIVE")
      log.attempt(std::string(current == "ERROR" ? "reset " : "deactivate ") + at->second,
                  [&] { changeState(at->second, current == "ERROR" ? "reset" : "deactivate"); });
  }
}

}  // namespace rtmweb
