// The root object class.
#include "platform/System.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace bw {

String ClassNameOf(const std::type_info& AType) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : AType.name();
  // Drop namespaces and template arguments' namespaces before the last '::'.
  size_t angle = name.find('<');
  size_t cut = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  if (cut != std::string::npos) name.erase(0, cut + 2);
  return String(name.begin(), name.end());
}

String TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

} // namespace bw
