// The exit status of brackwater-fetch: one number per kind of failure, chosen
// to match what users of the common command-line HTTP clients expect, and the
// mapping from the stack's exceptions to them.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace bw::fetch {

enum TFetchExit : int {
  feOk = 0,
  feFailure = 1,       // anything not listed below
  feUsage = 2,         // unknown option, missing value, bad header, missing input file
  feBadUrl = 3,        // a URL that cannot be read
  feHostNotFound = 6,  // the name of the host (or proxy) did not resolve
  feConnectFailed = 7, // refused, unreachable, or the proxy would not connect
  feHttpError = 22,    // a status of 400 or more with --fail
  feWriteError = 23,   // the output could not be written
  feReadError = 26,    // an input file could not be read
  feTimeout = 28,      // --connect-timeout, --max-time, or a read that timed out
  feTlsFailure = 35,   // the TLS handshake or the TLS library failed
  feSendError = 55,    // sending to the server failed
  feRecvError = 56,    // receiving from the server failed (the connection broke)
  feTooManyRedirects = 47,
  fePeerNotTrusted = 60, // the server's certificate could not be verified
  feBadEncoding = 61,    // a compressed body could not be decoded
};

struct TFetchExitRow {
  int Code;
  const char* Meaning;
};
// Every code with its meaning, for --help and the README.
const std::vector<TFetchExitRow>& FetchExitTable();

// The exit code of a failure the program did not raise itself.
int FetchExitCodeFor(const std::exception& AError);

} // namespace bw::fetch
