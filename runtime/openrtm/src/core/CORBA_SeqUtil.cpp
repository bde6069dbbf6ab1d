/*
 * Turns an object reference into its stringified form, or an empty string when the reference or
 * the ORB is nil.
 */
#include <rtm/CORBA_SeqUtil.h>
#include <rtm/Manager.h>

namespace CORBA_SeqUtil {

std::string refToString(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return "";
  CORBA::ORB_var orb = RTC::Manager::instance().getORB();
  if (CORBA::is_nil(orb)) return "";
  CORBA::String_var ior = orb->object_to_string(obj);
  return ior.in();
}

}  // namespace CORBA_SeqUtil
