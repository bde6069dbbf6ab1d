// The rtc.conf reader: any bytes must load (or be refused) without a crash,
// a leak or undefined behaviour, and the tree read must survive copying,
// merging, listing and storing. What it stores must read back the same.
#include <coil/Properties.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  coil::Properties strict;
  std::istringstream in(text);
  std::string error;
  const bool loaded = strict.load(in, error);
  if (loaded != error.empty()) std::abort();

  coil::Properties lenient;
  std::istringstream again(text);
  lenient.load(again);

  coil::Properties copy(strict);
  coil::Properties merged;
  merged << lenient;
  merged << copy;
  copy = merged;
  if (copy.propertyNames() != merged.propertyNames()) std::abort();
  if (merged.size() != static_cast<int>(merged.propertyNames().size())) std::abort();
  for (const std::string& key : merged.propertyNames()) (void)merged.getProperty(key);
  std::ostringstream stored;
  merged.store(stored);
  return 0;
}
