// A client of a CORBA naming service: names as "a.ctx/b.rtc" strings or
// CosNaming::Name, binding, resolving and unbinding objects under them.
//
//   RTC::CorbaNaming naming(orb, "localhost:2809");
//   consumer.setObject(naming.resolve("myhost.host_cxt/ConsoleIn0.rtc"));
//
// Calls on the naming service raise what the service raises
// (CosNaming::NamingContext::NotFound for an unknown name, CORBA::TRANSIENT
// while it cannot be reached).
#ifndef RTM_CORBANAMING_H
#define RTM_CORBANAMING_H

#include <omniORB4/CORBA.h>
#include <rtm/Export.h>
#include <omniORB4/Naming.hh>

#include <string>

namespace RTC {

class RTM_EXPORT CorbaNaming {
 public:
  explicit CorbaNaming(CORBA::ORB_ptr orb);
  // name_server is "host[:port]" (port 2809 if none).
  CorbaNaming(CORBA::ORB_ptr orb, const char* name_server);
  virtual ~CorbaNaming() {}

  void init(const char* name_server);
  // The naming service answers.
  bool isAlive();

  // With force, contexts missing on the way are made; without, a missing
  // one raises NotFound. bind raises AlreadyBound for a name taken.
  void bind(const CosNaming::Name& name, CORBA::Object_ptr obj, const bool force = true);
  void bindByString(const char* string_name, CORBA::Object_ptr obj, const bool force = true);
  void rebind(const CosNaming::Name& name, CORBA::Object_ptr obj, const bool force = true);
  void rebindByString(const char* string_name, CORBA::Object_ptr obj, const bool force = true);
  // A new context bound under `name`.
  CosNaming::NamingContext_ptr bindNewContext(const CosNaming::Name& name, bool force = true);

  // A new reference to what is bound under the name.
  CORBA::Object_ptr resolve(const CosNaming::Name& name);
  CORBA::Object_ptr resolve(const char* string_name);
  void unbind(const CosNaming::Name& name);
  void unbind(const char* string_name);

  // "a.ctx/b.rtc" <-> {a, ctx}, {b, rtc}; '\' escapes '/', '.' and itself.
  CosNaming::Name toName(const char* string_name);
  std::string toString(const CosNaming::Name& name);

  // New references.
  CosNaming::NamingContext_ptr getRootContext();
  bool isNamingContext(CORBA::Object_ptr obj);

 private:
  CosNaming::NamingContext_ptr contextOf(const CosNaming::Name& name, bool force);

  CORBA::ORB_var m_varORB;
  std::string m_nameServer;
  CosNaming::NamingContextExt_var m_rootContext;
};

}  // namespace RTC

#endif
