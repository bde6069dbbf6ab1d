// The parsers of the manager's rtc.conf list items (preconnect, precreate,
// preload): any text is read or refused with a reason, never a crash. A
// connection read is whole (both ends with an instance and a port), and
// written back in the canonical form it reads the same again.
#include <coil/stringutil.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ConfigItems.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string canonical(const RTC::ConnectionItem& item) {
  std::string text = item.ends[0].text + ":" + item.ends[1].text;
  if (item.options.empty()) return text;
  text += "(";
  for (std::size_t i = 0; i < item.options.size(); ++i)
    text += (i ? "&" : "") + item.options[i].first + "=" + item.options[i].second;
  return text + ")";
}

bool sameEnd(const RTC::ConnectionEnd& a, const RTC::ConnectionEnd& b) {
  return a.text == b.text && a.instance == b.instance && a.port == b.port && a.named == b.named;
}

void checkConnection(const std::string& text) {
  RTC::ConnectionItem item;
  std::string error;
  if (!RTC::parseConnectionItem(text, item, error)) {
    check(!error.empty());
    return;
  }
  for (const RTC::ConnectionEnd& end : item.ends) {
    check(!end.instance.empty() && !end.port.empty());
    check(end.text == end.instance + (end.named ? ":" : ".") + end.port);
  }
  RTC::ConnectionItem again;
  check(RTC::parseConnectionItem(canonical(item), again, error));
  check(sameEnd(item.ends[0], again.ends[0]) && sameEnd(item.ends[1], again.ends[1]));
  check(item.options == again.options);
}

void checkComponent(const std::string& text) {
  RTC::ComponentItem item;
  std::string error;
  if (!RTC::parseComponentItem(text, item, error)) {
    check(!error.empty());
    return;
  }
  check(item.type == coil::trim(item.type));
}

void checkModule(const std::string& text) {
  RTC::ModuleItem item;
  std::string error;
  if (!RTC::parseModuleItem(text, item, error)) {
    check(!error.empty());
    return;
  }
  check(item.entry.empty() || !item.file.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkConnection(text);
  checkComponent(text);
  checkModule(text);
  return 0;
}
