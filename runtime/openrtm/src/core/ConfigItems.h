// The items of the manager's rtc.conf lists, read as text only (no
// component, module or port is looked up here):
//   manager.components.preconnect   Inst0.port:Inst1.port(k=v&k=v)
//   manager.components.precreate    Type?k=v&k=v  (also create_component)
//   manager.modules.preload         File.so or File.so(EntryFunction)
// Each parser returns false with a reason that its caller puts after the
// item's context ("preconnect 'TEXT': " and so on).
#ifndef RTM_SRC_CONFIGITEMS_H
#define RTM_SRC_CONFIGITEMS_H

#include <coil/Properties.h>
#include <rtm/Export.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace RTC {

// One end of a connection: Instance.port, or a naming path and its port
// (host.host_cxt/Name0.rtc:port), which never names a component of this
// process.
struct ConnectionEnd {
  std::string text;      // as written, trimmed
  std::string instance;  // the instance name, or the naming path
  std::string port;
  bool named = false;  // given as a naming path
};

struct ConnectionItem {
  std::string endsText;  // the two ends without the options, trimmed
  std::array<ConnectionEnd, 2> ends;
  std::vector<std::pair<std::string, std::string> > options;  // as written, in order
};

RTM_INTERNAL_EXPORT bool parseConnectionItem(const std::string& text, ConnectionItem& item,
                                             std::string& error);

// The options a data connection takes (without "dataport."): those the
// runtime reads and the middleware's own it passes on, each buffer key
// also for one side (inport.buffer.length, outport.buffer.length, ...).
RTM_INTERNAL_EXPORT std::vector<std::string> dataConnectionOptions();

struct ComponentItem {
  std::string type;            // "RTC:vendor:category:type:version" gives its type field
  coil::Properties arguments;  // instance_name and component properties
};

RTM_INTERNAL_EXPORT bool parseComponentItem(const std::string& text, ComponentItem& item,
                                            std::string& error);

struct ModuleItem {
  std::string file;
  std::string entry;  // empty: the file's base name and "Init"
};

RTM_INTERNAL_EXPORT bool parseModuleItem(const std::string& text, ModuleItem& item,
                                         std::string& error);

}  // namespace RTC

#endif
