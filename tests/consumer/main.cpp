// Uses the installed library through the umbrella header. Besides the version
// it calls one function over each library the archives link (libidn2, libpsl,
// zlib), so a link line that leaves one out fails here rather than in a
// user's build.
#include <brackwater/Brackwater.h>

#include <iostream>

int main() {
  bw::TIdComponent component;
  const bw::TIdBytes bytes = bw::SharedUTF8Encoding()->GetBytes(component.Version());
  std::cout << bw::Utf8(bw::BytesToText8Bit(bytes)) << "\n";

  std::cout << bw::Utf8(bw::HostNameToPunycode(u"b\u00fccher.example")) << "\n";
  // The answer depends on the suffix list the machine has; the call is what counts.
  std::cout << bw::Utf8(bw::RegistrableDomain(u"www.example.co.uk")) << "\n";

  bw::TIdCompressorZLib zlib;
  bw::TStringStream text(u"brackwater brackwater brackwater");
  bw::TMemoryStream packed;
  bw::TStringStream unpacked;
  zlib.DeflateStream(&text, &packed);
  packed.SetPosition(0);
  zlib.InflateStream(&packed, &unpacked);
  std::cout << bw::Utf8(unpacked.DataString()) << "\n";
  return 0;
}
