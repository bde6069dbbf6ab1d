// What a walk along a sample's encoding shows of it, part by part, in the
// order of the type's members (CdrLayout::walk).
#ifndef RTM_SRC_CDRVISITOR_H
#define RTM_SRC_CDRVISITOR_H

#include <string>

namespace RTC {

class CdrVisitor {
 public:
  virtual ~CdrVisitor() {}
  // Before the value of each member of a struct.
  virtual void member(const char* name) { (void)name; }
  // A member of type RTC::Time.
  virtual void time(unsigned long sec, unsigned long nsec) = 0;
  // A number, a boolean ("true", "false") or an enumerator's name.
  virtual void number(const std::string& text) = 0;
  // A string or character as its octets (wide ones as UTF-8), unescaped.
  virtual void text(const std::string& octets) = 0;
};

}  // namespace RTC

#endif
