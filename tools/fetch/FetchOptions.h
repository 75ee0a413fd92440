// The command line of brackwater-fetch, read into a plain options record.
// Parsing does no I/O: files named by options are opened later, by the
// program. Bad input raises EFetchUsage (exit code 2) or EFetchBadUrl (3) with
// a one-line message naming the problem.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bw::fetch {

// A command line the program cannot act on.
class EFetchUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A URL (of a request or a proxy) that cannot be read.
class EFetchBadUrl : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum TFetchAuth : uint8_t { faBasic, faDigest, faNtlm, faNegotiate, faAny };
enum TFetchTlsMin : uint8_t { ftAny, ftTls12, ftTls13 };
enum TFetchProxyKind : uint8_t { fpNone, fpHttp, fpSocks4, fpSocks4a, fpSocks5, fpSocks5h };

// One piece of request body given by -d, --data-binary.
struct TFetchData {
  std::string Text;      // the text, or the file name when FromFile
  bool FromFile = false; // given as @FILE
  bool Binary = false;   // --data-binary: sent as it is (no line breaks dropped)
};

// One -F field: name=value, name=@file[;type=...][;filename=...].
struct TFetchFormField {
  std::string Name;
  std::string Value; // the text, or the file name when IsFile
  bool IsFile = false;
  std::string ContentType;
  std::string FileName; // the name sent for a file field; empty: the file's own
};

struct TFetchUrl {
  std::string Scheme; // "http" or "https", lower case
  std::string Host;   // without brackets around an IPv6 address
  uint16_t Port = 0;
  std::string Path; // from the first '/' on (query included); "/" when absent
  std::string Text; // the whole URL as it is requested
};

struct TFetchProxy {
  TFetchProxyKind Kind = fpNone;
  std::string Host;
  uint16_t Port = 0;
  std::string User;
  std::string Password;
  bool HasUser = false;
};

// Where one URL's body goes.
struct TFetchOutputSpec {
  bool RemoteName = false; // -O: the last path segment of the URL
  std::string File;        // -o FILE; "-" is standard output
};

struct TFetchOptions {
  std::vector<TFetchUrl> Urls;
  std::vector<TFetchOutputSpec> Outputs; // in order, one per URL from the first
  std::string Method;                    // -X; empty: from the other options
  std::vector<std::string> Headers;      // -H, as given
  std::vector<TFetchData> Data;
  std::vector<TFetchFormField> Form;
  bool Head = false;           // -I
  bool IncludeHeaders = false; // -i
  bool FollowRedirects = false;
  int32_t MaxRedirects = 50;
  bool Compressed = false;
  bool HasUserAgent = false;
  std::string UserAgent;
  std::string Referer;
  bool HasUser = false;
  std::string User;
  std::string Password;
  TFetchAuth Auth = faBasic;
  TFetchProxy Proxy;
  bool HasProxyUser = false;
  std::string ProxyUser;
  std::string ProxyPassword;
  std::string CaCert;
  std::string CaPath;
  bool Insecure = false;
  TFetchTlsMin TlsMin = ftAny;
  std::string Cert;
  std::string Key;
  bool HasKeyPassword = false;
  std::string KeyPassword;            // --pass: the pass phrase of an encrypted key
  std::vector<std::string> CookiesIn; // -b: a file name, or "name=value; ..." when it has '='
  std::string CookieJar;              // -c
  int64_t ConnectTimeoutMs = 0;       // 0: none
  int64_t MaxTimeMs = 0;              // 0: none
  bool Fail = false;
  bool HasWriteOut = false;
  std::string WriteOut;
  bool Verbose = false;
  bool Silent = false;
  bool ShowError = false;
  bool Help = false;
  bool Version = false;
};

// Reads the arguments after the program name.
TFetchOptions ParseFetchOptions(const std::vector<std::string>& AArgs);

// A request URL: "http://" is assumed without a scheme; only http and https.
TFetchUrl ParseFetchUrl(const std::string& AText);
// A proxy URL: "http://" is assumed without a scheme; the port defaults to 1080.
// The user name and password before '@' are percent-decoded (EFetchBadUrl for
// a bad escape or an escaped control character).
TFetchProxy ParseFetchProxy(const std::string& AText);
// "Name: value" or "Name:" (which removes a header the program would send).
// Raises EFetchUsage for a missing colon, a bad name or a line break.
void SplitFetchHeader(const std::string& ALine, std::string& VName, std::string& VValue);
// Seconds as a decimal number ("2", "0.5") to milliseconds; EFetchUsage otherwise.
int64_t ParseFetchSeconds(const std::string& AOption, const std::string& AText);
// The file name -O takes from a URL: its last path segment without the query;
// EFetchUsage when there is none.
std::string RemoteFileName(const TFetchUrl& AUrl);

// The text -h prints.
std::string FetchHelpText();
// "Try 'brackwater-fetch --help' for more information."
std::string FetchUsageHint();

} // namespace bw::fetch
