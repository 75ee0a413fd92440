// One operation of the stack with a system call failing at random around it,
// for LibraryFaultTest, which runs this program once per fault and seed under
// libfiu's POSIX preload library (so that a crash, a leak or a hang is one
// run's and the test's own calls never fail). The failure point is on only
// while the operation runs: the report afterwards, and under the sanitizers
// the leak check at the exit, go through unharmed.
//
// Usage: LibraryFaultDriver OP URL FILE SOURCE CA POINT RATE ERRNO
//   get      URL's body to the file stream FILE
//   post     the file SOURCE as the body, the answer to the file stream FILE
//   cookies  the cookies URL sets, saved to the cookie file FILE (only the
//            save runs with the failure point on)
// SOURCE and CA are "-" when not used; no CA means clear HTTP. ERRNO 0 lets
// the failure point choose.
//
// Prints one line: "whole", or the kind of the failure ("stack" for the
// stack's own exception tree, "stream" for a file stream's, "write" for the
// tool's cookie file, "other" for anything else), its class and its message.
// The exit code says the same: 0 whole, 1 stack, 2 stream, 3 write, 4 other.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/IdException.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/peers/InjectedFaults.h"
#include "tls/IdSSLOpenSSL.h"
#include "tools/fetch/FetchCookieFile.h"
#include "tools/fetch/FetchOutput.h"

using namespace bw;

namespace {

struct TArgs {
  std::string Op, Url, File, Source, Ca, Point;
  double Rate = 0;
  int Errno = 0;
};

struct TClient {
  TIdSSLIOHandlerSocketOpenSSL TLS;
  TIdHTTP HTTP;
  TIdCookieManager Cookies;
  explicit TClient(const std::string& ACa) {
    if (ACa != "-") {
      TLS.SSLOptions()->SetVerifyMode({sslvrfPeer});
      TLS.SSLOptions()->SetRootCertFile(UTF8Decode(ACa));
      TLS.SSLOptions()->SetMethod(sslvSSLv23);
      HTTP.SetIOHandler(&TLS);
    }
    HTTP.SetAllowCookies(true);
    HTTP.SetCookieManager(&Cookies);
  }
  ~TClient() {
    HTTP.SetCookieManager(nullptr);
    HTTP.SetIOHandler(nullptr);
  }
};

void Run(const TArgs& A) {
  TClient client(A.Ca);
  const String url = UTF8Decode(A.Url);
  if (A.Op == "cookies") {
    client.HTTP.Get(url);
    bwtest::TInjectedFault fault(A.Point, A.Rate, A.Errno);
    fetch::SaveCookieFile(A.File, client.Cookies.CookieCollection());
    return;
  }
  TFileStream target(UTF8Decode(A.File), fmCreate);
  if (A.Op == "get") {
    bwtest::TInjectedFault fault(A.Point, A.Rate, A.Errno);
    client.HTTP.Get(url, &target);
  } else {
    TFileStream source(UTF8Decode(A.Source), fmOpenRead);
    bwtest::TInjectedFault fault(A.Point, A.Rate, A.Errno);
    client.HTTP.Post(url, &source, &target);
  }
}

std::string ClassName(const std::exception& E) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(E).name();
  std::free(name);
  return result;
}

int Report(int ACode, const char* AKind, const std::exception& E) {
  std::string message = E.what();
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::printf("%s %s: %s\n", AKind, ClassName(E).c_str(), message.c_str());
  return ACode;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s OP URL FILE SOURCE CA POINT RATE ERRNO\n", argv[0]);
    return 64;
  }
  const TArgs args{argv[1],           argv[2], argv[3], argv[4], argv[5], argv[6], std::atof(argv[7]),
                   std::atoi(argv[8])};
  try {
    Run(args);
  } catch (const EIdException& e) {
    return Report(1, "stack", e);
  } catch (const EStreamError& e) {
    return Report(2, "stream", e);
  } catch (const fetch::EFetchWriteError& e) {
    return Report(3, "write", e);
  } catch (const std::exception& e) {
    return Report(4, "other", e);
  }
  std::printf("whole\n");
  return 0;
}
