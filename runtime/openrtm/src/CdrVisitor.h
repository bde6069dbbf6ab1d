// What a walk along a sample's encoding shows of it, part by part, in the
// order of the type's members (CdrLayout::walk).
#ifndef RTM_SRC_CDRVISITOR_H
#define RTM_SRC_CDRVISITOR_H

#include <cstdint>
#include <string>

namespace RTC {

class CdrVisitor {
 public:
  virtual ~CdrVisitor() {}
  // Around the members of a struct (not of RTC::Time, which comes whole).
  virtual void beginStruct() {}
  virtual void endStruct() {}
  // Before the value of each member of a struct.
  virtual void member(const char* name) { (void)name; }
  // Around the elements of a sequence or an array, and before each one.
  virtual void beginElements(std::uint32_t count) { (void)count; }
  virtual void element(std::uint32_t index) { (void)index; }
  virtual void endElements() {}
  // A member of type RTC::Time.
  virtual void time(unsigned long sec, unsigned long nsec) = 0;
  // A number, a boolean ("true", "false") or an enumerator's name.
  virtual void number(const std::string& text) = 0;
  // A string or character as its octets (wide ones as UTF-8), unescaped.
  virtual void text(const std::string& octets) = 0;
};

}  // namespace RTC

#endif
