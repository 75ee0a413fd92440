// Uses the installed library through the umbrella header.
#include <brackwater/Brackwater.h>

#include <iostream>

int main() {
  bw::TIdComponent component;
  const bw::TIdBytes bytes = bw::SharedUTF8Encoding()->GetBytes(component.Version());
  std::cout << bw::Utf8(bw::BytesToText8Bit(bytes)) << "\n";
  return 0;
}
