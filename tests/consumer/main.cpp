// Uses the installed library through the umbrella header.
#include "Brackwater.h"

#include <iostream>

int main() {
  bw::TIdComponent component;
  std::cout << bw::Utf8(component.Version()) << "\n";
  return 0;
}
