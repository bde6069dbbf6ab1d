// What a connector listener learns of the connection it is told about.
#ifndef RTM_CONNECTORBASE_H
#define RTM_CONNECTORBASE_H

#include <coil/Properties.h>
#include <coil/stringutil.h>
#include <rtm/Export.h>

#include <string>
#include <utility>
#include <vector>

namespace RTC {

// name and id: the connector profile's; ports: the references of its ports
// as stringified IORs, in the profile's order; properties: its string
// properties under "dataport.", without that prefix.
class RTM_EXPORT ConnectorInfo {
 public:
  ConnectorInfo(const char* name_, const char* id_, coil::vstring ports_,
                const coil::Properties& properties_)
      : name(name_), id(id_), ports(std::move(ports_)), properties(properties_) {}
  ConnectorInfo() {}

  std::string name;
  std::string id;
  coil::vstring ports;
  coil::Properties properties;
};

typedef std::vector<ConnectorInfo> ConnectorInfoList;

}  // namespace RTC

#endif
