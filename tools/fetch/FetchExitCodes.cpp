/*
 * Maps failures to the fetch tool's numeric exit status and keeps the table of codes with their
 * meanings. FetchExitTable builds its vector once, as a function-local static, and returns it by
 * reference; the help text prints the rows in the order listed, which is not numeric order.
 * FetchExitCodeFor tests the exception's dynamic type in a fixed sequence and falls back to the
 * general failure code when nothing matches. The sequence runs from the tool's own usage and URL
 * errors, through compression, timeouts, socket error numbers, closed connections, proxy and
 * connect errors and TLS errors, to file errors.
 */
#include "tools/fetch/FetchExitCodes.h"

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "io/IdIOHandler.h"
#include "mime/IdZLibCompressorBase.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"
#include "stack/IdStackConsts.h"
#include "tls/IdSSLOpenSSLErrors.h"
#include "tools/fetch/FetchOptions.h"
#include "tools/fetch/FetchOutput.h"

namespace bw::fetch {

const std::vector<TFetchExitRow>& FetchExitTable() {
  static const std::vector<TFetchExitRow> table = {
      {feOk, "success"},
      {feFailure, "another failure (a bad response, an I/O error, ...)"},
      {feUsage, "usage error: unknown option, missing or bad value, bad header, missing input file"},
      {feBadUrl, "malformed URL"},
      {feHostNotFound, "host (or proxy) name not found"},
      {feConnectFailed, "connection refused or failed, or the proxy would not connect"},
      {feHttpError, "HTTP status of 400 or more, with --fail"},
      {feWriteError, "the output could not be written"},
      {feReadError, "an input file could not be read"},
      {feTimeout, "time-out (--connect-timeout, --max-time, a read that timed out)"},
      {feTlsFailure, "TLS failure (handshake, protocol version, client certificate, TLS library)"},
      {feSendError, "sending to the server failed"},
      {feRecvError, "receiving from the server failed (the connection broke, was reset, or closed before the "
                    "whole answer)"},
      {feTooManyRedirects, "more redirects than --max-redirs allows"},
      {fePeerNotTrusted, "the server's certificate could not be verified"},
      {feBadEncoding, "a compressed body (--compressed) could not be decoded"},
  };
  return table;
}

// The tests run top to bottom and the first match decides. An exception that derives from several
// of the listed classes therefore gets the code of the earliest test that matches it.
int FetchExitCodeFor(const std::exception& AError) {
  if (dynamic_cast<const EFetchUsage*>(&AError)) return feUsage;
  if (dynamic_cast<const EFetchBadUrl*>(&AError) || dynamic_cast<const EIdURIException*>(&AError))
    return feBadUrl;
  if (dynamic_cast<const EFetchWriteError*>(&AError)) return feWriteError;
  // Corrupt or cut compressed data, or more than the inflating bound.
  if (dynamic_cast<const EIdCompressorError*>(&AError)) return feBadEncoding;
  if (dynamic_cast<const EIdReadTimeout*>(&AError) || dynamic_cast<const EIdConnectTimeout*>(&AError)) {
    return feTimeout;
  }
  // The socket error number is checked before the receive or send subclass. A receive error
  // carrying Id_WSAECONNREFUSED therefore yields 7, not 56.
  if (const auto* socket = dynamic_cast<const EIdSocketError*>(&AError)) {
    switch (socket->LastError()) {
    case Id_WSAHOST_NOT_FOUND:
    case Id_WSANO_DATA:
      return feHostNotFound;
    case Id_WSAETIMEDOUT:
      return feTimeout;
    case Id_WSAECONNREFUSED:
    case Id_WSAENETUNREACH:
    case Id_WSAEHOSTUNREACH:
    case Id_WSAEHOSTDOWN:
      return feConnectFailed;
    default:
      // This is reached only when the error number matched none of the cases above. Then the
      // subclass alone picks 56 for receiving or 55 for sending.
      if (dynamic_cast<const EIdSocketReceiveError*>(&AError)) return feRecvError;
      if (dynamic_cast<const EIdSocketSendError*>(&AError)) return feSendError;
      return feFailure;
    }
  }
  // The server closed before the whole answer came (or before any answer to
  // a request that is not sent twice).
  if (dynamic_cast<const EIdConnClosedGracefully*>(&AError) || dynamic_cast<const EIdHTTPNoAnswer*>(&AError))
    return feRecvError;
  if (dynamic_cast<const EIdSocksError*>(&AError) || dynamic_cast<const EIdConnectException*>(&AError)) {
    return feConnectFailed;
  }
  if (dynamic_cast<const EIdOSSLCertificateVerifyError*>(&AError)) return fePeerNotTrusted;
  // Both TLS error kinds are first checked by message text. Any what() containing "certificate
  // verify failed" gives 60, and every other message gives 35.
  if (dynamic_cast<const EIdOpenSSLError*>(&AError) ||
      dynamic_cast<const EIdSSLProtocolReplyError*>(&AError)) {
    const std::string text = AError.what();
    if (text.find("certificate verify failed") != std::string::npos) return fePeerNotTrusted;
    return feTlsFailure;
  }
  // Errors from opening or reading a file give 26, and errors from creating or writing one give
  // 23.
  if (dynamic_cast<const EFOpenError*>(&AError) || dynamic_cast<const EReadError*>(&AError))
    return feReadError;
  if (dynamic_cast<const EFCreateError*>(&AError) || dynamic_cast<const EWriteError*>(&AError)) {
    return feWriteError;
  }
  return feFailure;
}

} // namespace bw::fetch
