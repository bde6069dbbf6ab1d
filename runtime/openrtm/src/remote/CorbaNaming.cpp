/*
 * Wraps a CORBA naming service: it turns string names into CosNaming names and back, and binds,
 * resolves and unbinds objects under them. init() builds the root context reference without
 * contacting the service, and the name operations go through that reference, so init() has to come
 * before them. The string overloads parse with toName() and pass on to the overloads that take a
 * CosNaming::Name. Where force is given, a missing parent context is created along the way by
 * contextOf() and the operation is repeated on the last component alone.
 */
#include <rtm/CorbaNaming.h>

namespace RTC {

namespace {

// The name must have at least one component: with length 0 the index would wrap around. The
// callers here reject empty names first.
CosNaming::Name lastOf(const CosNaming::Name& name) {
  CosNaming::Name last;
  last.length(1);
  last[0] = name[name.length() - 1];
  return last;
}

// One component of a string name: the text before the last unescaped '.'
// is the id, after it the kind.
CosNaming::NameComponent component(const std::string& text) {
  std::string id, kind;
  bool inKind = false;
  std::string* into = &id;
  // Two passes, because a dot can only be told to be the last one after the whole text has been
  // read: "a.b.c" gives id "a.b" and kind "c".
  std::size_t lastDot = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '.') lastDot = i;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as an ordinary character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      *into += text[++i];
      continue;
    }
    if (!inKind && i == lastDot) {
      inKind = true;
      into = &kind;
      continue;
    }
    *into += text[i];
  }
  CosNaming::NameComponent c;
  c.id = id.c_str();
  c.kind = kind.c_str();
  return c;
}

// Puts back the backslashes that toName() and component() take out, so that a separator inside an
// id or kind survives being parsed again.
std::string escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '/' || *p == '.' || *p == '\\') out += '\\';
    out += *p;
  }
  return out;
}

}  // namespace

CorbaNaming::CorbaNaming(CORBA::ORB_ptr orb) : m_varORB(CORBA::ORB::_duplicate(orb)) {}

CorbaNaming::CorbaNaming(CORBA::ORB_ptr orb, const char* name_server)
    : m_varORB(CORBA::ORB::_duplicate(orb)) {
  init(name_server);
}

void CorbaNaming::init(const char* name_server) {
  m_nameServer = name_server ? name_server : "";
  std::string address = m_nameServer;
  // Without a colon the standard naming port is added: "host" becomes
  // "corbaloc::host:2809/NameService", while "host:3000" keeps its own port.
  if (address.find(':') == std::string::npos) address += ":2809";
  // No call yet: a service that is not up makes the first call fail, not this.
  CORBA::Object_var object =
      m_varORB->string_to_object(("corbaloc::" + address + "/NameService").c_str());
  // A checked narrow could ask the service for its type, which is a remote call; the unchecked one
  // takes the type for granted.
  m_rootContext = CosNaming::NamingContextExt::_unchecked_narrow(object);
}

bool CorbaNaming::isAlive() {
  if (CORBA::is_nil(m_rootContext)) return false;
  try {
    return !m_rootContext->_non_existent();
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

// Walks all components but the last and returns the context that holds the last one; the caller
// owns the result. A name of one component gives the root context itself.
CosNaming::NamingContext_ptr CorbaNaming::contextOf(const CosNaming::Name& name, bool force) {
  CosNaming::NamingContext_var context = CosNaming::NamingContext::_duplicate(m_rootContext);
  for (CORBA::ULong i = 0; i + 1 < name.length(); ++i) {
    CosNaming::Name step;
    step.length(1);
    step[0] = name[i];
    try {
      CORBA::Object_var object = context->resolve(step);
      CosNaming::NamingContext_var next = CosNaming::NamingContext::_narrow(object);
      // Something other than a context is bound here. Without force the caller sees NotFound; with
      // force the handler below tries to create a context under the taken name, which the service
      // answers with AlreadyBound.
      if (CORBA::is_nil(next))
        throw CosNaming::NamingContext::NotFound(CosNaming::NamingContext::not_context, step);
      context = next;
    } catch (const CosNaming::NamingContext::NotFound&) {
      if (!force) throw;
      context = context->bind_new_context(step);
    }
  }
  return context._retn();
}

void CorbaNaming::bind(const CosNaming::Name& name, CORBA::Object_ptr obj, const bool force) {
  if (name.length() == 0) throw CosNaming::NamingContext::InvalidName();
  // The whole name is tried first, so a name whose contexts exist costs a single call; the walk
  // through contextOf() happens only after NotFound.
  try {
    m_rootContext->bind(name, obj);
  } catch (const CosNaming::NamingContext::NotFound&) {
    if (!force) throw;
    CosNaming::NamingContext_var context = contextOf(name, true);
    context->bind(lastOf(name), obj);
  }
}

void CorbaNaming::bindByString(const char* string_name, CORBA::Object_ptr obj, const bool force) {
  bind(toName(string_name), obj, force);
}

void CorbaNaming::rebind(const CosNaming::Name& name, CORBA::Object_ptr obj, const bool force) {
  if (name.length() == 0) throw CosNaming::NamingContext::InvalidName();
  try {
    m_rootContext->rebind(name, obj);
  } catch (const CosNaming::NamingContext::NotFound&) {
    if (!force) throw;
    CosNaming::NamingContext_var context = contextOf(name, true);
    context->rebind(lastOf(name), obj);
  }
}

void CorbaNaming::rebindByString(const char* string_name, CORBA::Object_ptr obj, const bool force) {
  rebind(toName(string_name), obj, force);
}

CosNaming::NamingContext_ptr CorbaNaming::bindNewContext(const CosNaming::Name& name, bool force) {
  if (name.length() == 0) throw CosNaming::NamingContext::InvalidName();
  try {
    return m_rootContext->bind_new_context(name);
  } catch (const CosNaming::NamingContext::NotFound&) {
    if (!force) throw;
    CosNaming::NamingContext_var context = contextOf(name, true);
    return context->bind_new_context(lastOf(name));
  }
}

CORBA::Object_ptr CorbaNaming::resolve(const CosNaming::Name& name) {
  return m_rootContext->resolve(name);
}

CORBA::Object_ptr CorbaNaming::resolve(const char* string_name) {
  return resolve(toName(string_name));
}

void CorbaNaming::unbind(const CosNaming::Name& name) { m_rootContext->unbind(name); }

void CorbaNaming::unbind(const char* string_name) { unbind(toName(string_name)); }

CosNaming::Name CorbaNaming::toName(const char* string_name) {
  if (string_name == nullptr || *string_name == '\0') throw CosNaming::NamingContext::InvalidName();
  const std::string text = string_name;
  CosNaming::Name name;
  std::string part;
  auto flush = [&] {
    const CORBA::ULong i = name.length();
    name.length(i + 1);
    name[i] = component(part);
    part.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      // The backslash stays in the part, since component() still needs it to tell an escaped dot
      // from the one before the kind.
      part += text[i];
      part += text[++i];
      continue;
    }
    if (text[i] == '/') {
      // Empty components are refused: "/a" and "a//b" fail here, "a/" at the check after the loop.
      if (part.empty()) throw CosNaming::NamingContext::InvalidName();
      flush();
      continue;
    }
    part += text[i];
  }
  if (part.empty()) throw CosNaming::NamingContext::InvalidName();
  flush();
  return name;
}

std::string CorbaNaming::toString(const CosNaming::Name& name) {
  std::string text;
  for (CORBA::ULong i = 0; i < name.length(); ++i) {
    if (i > 0) text += '/';
    text += escaped(name[i].id.in());
    // The kind is written only if there is one: id "a.b" with kind "c" gives "a\.b.c", which
    // toName() splits the same way again.
    if (*name[i].kind.in() != '\0') text += "." + escaped(name[i].kind.in());
  }
  return text;
}

CosNaming::NamingContext_ptr CorbaNaming::getRootContext() {
  // The caller gets a reference of its own to release.
  return CosNaming::NamingContext::_duplicate(m_rootContext);
}

bool CorbaNaming::isNamingContext(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return false;
  // Narrowing may have to ask the object's process for its type, so an unreachable peer counts as
  // not being a context.
  try {
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(obj);
    return !CORBA::is_nil(context);
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

}  // namespace RTC
