#include <rtm/Manager.h>
#include "runtime/openrtm/src/NamingBinder.h"
