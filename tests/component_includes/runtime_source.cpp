#include <rtm/Manager.h>
#include "runtime/openrtm/src/remote/NamingBinder.h"
