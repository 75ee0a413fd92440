// Basic types shared by the whole stack: the UTF-16 text type, the root object
// class with its class name, date-time values, and small event types.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bw {

// Text is UTF-16; positions in text are 1-based at every interface that says so.
using String = std::u16string;
using Char = char16_t;

// Raw bytes with 0-based positions.
using TBytes = std::vector<uint8_t>;

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// Root of the class tree: a virtual destructor and the class's own name.
class TObject {
public:
  virtual ~TObject() = default;

  // The class name without namespace, e.g. u"TIdHTTP".
  String ClassName() const;
};

// Name of a C++ type as ClassName would give it.
String ClassNameOf(const std::type_info& AType);

using TNotifyEvent = std::function<void(TObject* ASender)>;

} // namespace bw
