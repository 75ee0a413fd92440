/*
 * Reads the fetch tool's argument list into a TFetchOptions record and parses the URLs, proxy,
 * headers, form fields and time values inside it. ParseFetchOptions maps every short and long
 * option name to a lambda that writes into the record, walks the arguments once, and then checks
 * the rules that need the whole command line: outputs per URL, -F against -d, -I with a body, and
 * --key without --cert. URL and proxy parsing share SplitHostPort, IsHostText and ParsePort, and
 * proxy parsing also strips and percent-decodes the user info. Each failure throws EFetchUsage or
 * EFetchBadUrl with a one-line message.
 */
#include "tools/fetch/FetchOptions.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "tools/fetch/FetchExitCodes.h"

namespace bw::fetch {

namespace {

std::string Lower(std::string AText) {
  // The lambda takes unsigned char, so bytes above 0x7F reach std::tolower as valid non-negative
  // values.
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return AText;
}

// Accepts letters, digits and the listed punctuation. It is used to check header names and the -X
// method.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Flags bytes below 0x20 and DEL. Bytes of 0x80 and above pass, so UTF-8 text is accepted.
bool HasControl(const std::string& AText) {
  return std::any_of(AText.begin(), AText.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

uint16_t ParsePort(const std::string& AText, const std::string& AUrl) {
  // At most five digits are allowed before std::stoi runs, so stoi never sees a sign, spaces or a
  // value that overflows int. The range check then rejects "0" and anything from 65536 to 99999.
  if (AText.empty() || AText.size() > 5 ||
      !std::all_of(AText.begin(), AText.end(), [](unsigned char c) { return std::isdigit(c); })) {
    throw EFetchBadUrl("malformed URL '" + AUrl + "': bad port");
  }
  const int port = std::stoi(AText);
  if (port < 1 || port > 65535) throw EFetchBadUrl("malformed URL '" + AUrl + "': port out of range");
  return static_cast<uint16_t>(port);
}

// Splits "host[:port]" or "[v6]:port" of an authority without user info.
void SplitHostPort(const std::string& AAuthority, const std::string& AUrl, std::string& VHost,
                   std::string& VPort) {
  // Bracketed form: "[::1]:8080" gives host "::1" and port "8080". A bracketed host without a ':',
  // such as "[localhost]", is rejected.
  if (!AAuthority.empty() && AAuthority[0] == '[') {
    const size_t close = AAuthority.find(']');
    if (close == std::string::npos) throw EFetchBadUrl("malformed URL '" + AUrl + "': unclosed '['");
    VHost = AAuthority.substr(1, close - 1);
    const std::string rest = AAuthority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') throw EFetchBadUrl("malformed URL '" + AUrl + "'");
    VPort = rest.empty() ? std::string() : rest.substr(1);
    if (VHost.find(':') == std::string::npos) throw EFetchBadUrl("malformed URL '" + AUrl + "'");
    return;
  }
  // The split is at the last ':'. "example.com:8080" gives host "example.com" and port "8080".
  // With no colon, substr(0, npos) keeps the whole text as the host and the port stays empty.
  // "host:" throws "no port".
  const size_t colon = AAuthority.rfind(':');
  VHost = AAuthority.substr(0, colon);
  VPort = colon == std::string::npos ? std::string() : AAuthority.substr(colon + 1);
  if (colon != std::string::npos && VPort.empty())
    throw EFetchBadUrl("malformed URL '" + AUrl + "': no port");
}

bool IsHostText(const std::string& AHost) {
  // ':' is allowed for IPv6 hosts from the bracketed form, and bytes of 0x80 and above are allowed
  // for non-ASCII names. The length limit is 253 characters.
  if (AHost.empty() || AHost.size() > 253) return false;
  return std::all_of(AHost.begin(), AHost.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':' || c >= 0x80;
  });
}

std::string UserPart(const std::string& AText, std::string& VPassword, bool& VHas) {
  // The split is at the first ':', so "ann:a:b" gives user "ann" and password "a:b". Without a
  // colon the password is empty. VHas is set even when the user part itself is empty.
  const size_t colon = AText.find(':');
  VHas = true;
  VPassword = colon == std::string::npos ? std::string() : AText.substr(colon + 1);
  return AText.substr(0, colon);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The user name or password of a URL, percent-decoded: "%C3%A9" stands for
// the UTF-8 bytes of a letter, "%3A" and "%40" for a ':' or '@' that would
// otherwise end the field. The caller splits at ':' and '@' first, so escaped
// ones stay in the field. The messages leave the URL out: it holds the
// password.
// A proxy URL as a message may show it: "user:password@" becomes "***@".
std::string WithoutUserInfo(const std::string& AURL) {
  const size_t sep = AURL.find("://");
  const size_t start = sep == std::string::npos ? 0 : sep + 3;
  const size_t end = AURL.find('/', start);
  const size_t at = AURL.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return AURL;
  return AURL.substr(0, start) + "***" + AURL.substr(at);
}

std::string DecodedUserInfo(const std::string& AText) {
  std::string result;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      result += AText[i];
      continue;
    }
    // i + 2 < size guarantees both hex digits exist. A trailing "%" or "%4" gives -1 and throws.
    // For example, "a%40b" decodes to "a@b".
    const int high = i + 2 < AText.size() ? HexValue(AText[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(AText[i + 2]) : -1;
    if (low < 0) throw EFetchBadUrl("malformed proxy URL: bad percent-encoding in the user name or password");
    const auto c = static_cast<unsigned char>(high * 16 + low);
    // The URL may not hold a control character, and an escaped one would
    // cut a field short or split a line where the credentials are sent.
    if (c < 0x20 || c == 0x7F)
      throw EFetchBadUrl("malformed proxy URL: control character in the user name or password");
    result += static_cast<char>(c);
    // Skips the two hex digits just consumed; the loop's ++i then moves past the '%' itself.
    i += 2;
  }
  return result;
}

TFetchFormField ParseFormField(const std::string& AText) {
  // There must be a name before the first '='. "=x" and "novalue" are both rejected.
  const size_t eq = AText.find('=');
  if (eq == std::string::npos || eq == 0)
    throw EFetchUsage("-F needs name=value or name=@file: '" + AText + "'");
  TFetchFormField field;
  field.Name = AText.substr(0, eq);
  std::string value = AText.substr(eq + 1);
  // A value that does not start with '@' is literal text, so "name=" makes a text field with an
  // empty value.
  if (value.empty() || value[0] != '@') {
    field.Value = value;
    return field;
  }
  // name=@file;type=...;filename=... (the parameters in any order).
  field.IsFile = true;
  value.erase(0, 1);
  // The file name ends at the first ';' and each later ';' starts a parameter. For example,
  // "@a.jpg;type=image/jpeg;filename=\"b.jpg\"" gives Value "a.jpg", ContentType "image/jpeg" and
  // FileName "b.jpg" with its quotes removed.
  size_t semi = value.find(';');
  field.Value = value.substr(0, semi);
  while (semi != std::string::npos) {
    const size_t next = value.find(';', semi + 1);
    const std::string param = value.substr(semi + 1, next == std::string::npos ? next : next - semi - 1);
    if (param.rfind("type=", 0) == 0) {
      field.ContentType = param.substr(5);
    } else if (param.rfind("filename=", 0) == 0) {
      field.FileName = param.substr(9);
      if (field.FileName.size() >= 2 && field.FileName.front() == '"' && field.FileName.back() == '"')
        field.FileName = field.FileName.substr(1, field.FileName.size() - 2);
    } else if (!param.empty()) {
      throw EFetchUsage("-F: unknown field parameter '" + param + "'");
    }
    semi = next;
  }
  // "name=@;type=x" has no file name and is rejected here, after the parameters were read.
  if (field.Value.empty()) throw EFetchUsage("-F: no file name after '@' in '" + AText + "'");
  if (HasControl(field.ContentType) || HasControl(field.Name)) {
    throw EFetchUsage("-F: control character in '" + AText + "'");
  }
  return field;
}

} // namespace

TFetchUrl ParseFetchUrl(const std::string& AText) {
  if (AText.empty()) throw EFetchBadUrl("malformed URL: empty");
  // Spaces and control characters are rejected anywhere in the URL, before any splitting.
  if (HasControl(AText) || AText.find(' ') != std::string::npos) {
    throw EFetchBadUrl("malformed URL '" + AText + "': space or control character");
  }
  TFetchUrl url;
  std::string rest = AText;
  const size_t sep = rest.find("://");
  if (sep == std::string::npos) {
    url.Scheme = "http";
    url.Text = "http://" + rest;
  } else {
    url.Scheme = Lower(rest.substr(0, sep));
    rest = rest.substr(sep + 3);
    url.Text = url.Scheme + "://" + rest;
    if (url.Scheme != "http" && url.Scheme != "https") {
      throw EFetchBadUrl("unsupported protocol '" + url.Scheme + "' in URL '" + AText + "'");
    }
  }
  // The authority ends at the first '/', '?' or '#'. "h?q=1" gives Path "?q=1", which the next
  // lines turn into "/?q=1".
  const size_t pathAt = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, pathAt);
  url.Path = pathAt == std::string::npos ? "/" : rest.substr(pathAt);
  if (!url.Path.empty() && url.Path[0] != '/') url.Path = "/" + url.Path;
  const size_t hash = url.Path.find('#');
  // The fragment is removed from Path only; Text still holds it.
  if (hash != std::string::npos) url.Path.erase(hash);
  // Any user info up to the last '@' in the authority is dropped and not stored in the result.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  SplitHostPort(authority, AText, url.Host, port);
  if (!IsHostText(url.Host)) throw EFetchBadUrl("malformed URL '" + AText + "': bad or missing host");
  // Without a port, https gets 443 and http gets 80.
  url.Port = port.empty() ? (url.Scheme == "https" ? 443 : 80) : ParsePort(port, AText);
  return url;
}

TFetchProxy ParseFetchProxy(const std::string& AText) {
  static const std::map<std::string, TFetchProxyKind> kinds = {{"http", fpHttp},
                                                               {"socks4", fpSocks4},
                                                               {"socks4a", fpSocks4a},
                                                               {"socks5", fpSocks5},
                                                               {"socks5h", fpSocks5h}};
  TFetchProxy proxy;
  std::string rest = AText;
  // Messages show the URL without its user name and password.
  const std::string shown = WithoutUserInfo(AText);
  const size_t sep = rest.find("://");
  // A proxy given without a scheme is an HTTP proxy.
  proxy.Kind = fpHttp;
  if (sep != std::string::npos) {
    const auto kind = kinds.find(Lower(rest.substr(0, sep)));
    if (kind == kinds.end()) throw EFetchBadUrl("unsupported proxy scheme in '" + shown + "'");
    proxy.Kind = kind->second;
    rest = rest.substr(sep + 3);
  }
  if (HasControl(rest)) throw EFetchBadUrl("malformed proxy URL '" + shown + "'");
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  // The split is at the last '@' of the authority, so "u:p@ss@h" takes "u:p@ss" as user info.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    // The raw text is split at ':' before either part is decoded. An escaped "%3A" in the user
    // name therefore stays in the name, and does not start the password.
    proxy.User = DecodedUserInfo(UserPart(authority.substr(0, at), proxy.Password, proxy.HasUser));
    proxy.Password = DecodedUserInfo(proxy.Password);
    authority = authority.substr(at + 1);
  }
  std::string port;
  SplitHostPort(authority, shown, proxy.Host, port);
  if (!IsHostText(proxy.Host)) throw EFetchBadUrl("malformed proxy URL '" + shown + "': bad or missing host");
  // The port defaults to 1080 for every proxy kind, HTTP proxies included.
  proxy.Port = port.empty() ? 1080 : ParsePort(port, shown);
  return proxy;
}

void SplitFetchHeader(const std::string& ALine, std::string& VName, std::string& VValue) {
  // The split is at the first ':', so "X-A: b: c" gives name "X-A" and value "b: c".
  const size_t colon = ALine.find(':');
  if (colon == std::string::npos) throw EFetchUsage("malformed header '" + ALine + "': no ':'");
  VName = ALine.substr(0, colon);
  // The name must be made only of token characters, so "Bad Name: x" and ": x" are rejected.
  if (VName.empty() ||
      !std::all_of(VName.begin(), VName.end(), [](unsigned char c) { return IsTokenChar(c); })) {
    throw EFetchUsage("malformed header '" + ALine + "': bad name");
  }
  VValue = ALine.substr(colon + 1);
  const size_t first = VValue.find_first_not_of(" \t");
  // Leading and trailing spaces and tabs are trimmed. "Accept:" and "Accept:   " both give an
  // empty value.
  VValue = first == std::string::npos ? std::string() : VValue.substr(first);
  while (!VValue.empty() && (VValue.back() == ' ' || VValue.back() == '\t')) VValue.pop_back();
  // The value may be a secret: the message names the header only.
  if (HasControl(VValue))
    throw EFetchUsage("malformed header '" + VName + "': control character in the value");
}

int64_t ParseFetchSeconds(const std::string& AOption, const std::string& AText) {
  size_t used = 0;
  double seconds = -1;
  try {
    // stod may throw for text that is not a number. used = 0 then makes the check below fail, and
    // the error is raised as EFetchUsage.
    seconds = std::stod(AText, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Trailing characters are rejected because used must reach the end. Because the first character
  // must be a digit, "-1", "+1", " 1", ".5", "inf" and "nan" are rejected, while "1e3" is accepted
  // as 1000 seconds. !(seconds >= 0) also catches NaN.
  if (used != AText.size() || AText.empty() || !(seconds >= 0) || seconds > 1e9 ||
      !std::isdigit(static_cast<unsigned char>(AText[0]))) {
    throw EFetchUsage(AOption + " needs a number of seconds, not '" + AText + "'");
  }
  // The value is converted to milliseconds, then 0.5 is added and the result truncated. For
  // example, "2.5" gives 2500 and "0.25" gives 250.
  return static_cast<int64_t>(seconds * 1000 + 0.5);
}

std::string RemoteFileName(const TFetchUrl& AUrl) {
  // The query is cut before the last '/' is sought. "/dir/file.txt?x=1" gives "file.txt", while
  // "/dir/" gives an empty name and throws.
  std::string path = AUrl.Path.substr(0, AUrl.Path.find('?'));
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    throw EFetchUsage("-O: no file name in URL '" + AUrl.Text + "'");
  }
  return name;
}

TFetchOptions ParseFetchOptions(const std::vector<std::string>& AArgs) {
  // Every lambda below captures o by reference, so running a map entry writes straight into the
  // record that is returned.
  TFetchOptions o;
  using TTake = std::function<void(const std::string&)>;
  using TFlag = std::function<void()>;
  // Options that take a value, by every name they have.
  const std::map<std::string, TTake> valued = {
      {"-o",
       [&](const std::string& v) {
         o.Outputs.push_back({false, v});
       }},
      {"--output",
       [&](const std::string& v) {
         o.Outputs.push_back({false, v});
       }},
      {"-X", [&](const std::string& v) { o.Method = v; }},
      {"--request", [&](const std::string& v) { o.Method = v; }},
      {"-H", [&](const std::string& v) { o.Headers.push_back(v); }},
      {"--header", [&](const std::string& v) { o.Headers.push_back(v); }},
      {"-d",
       [&](const std::string& v) {
         // A leading '@' sets FromFile, and the bool converts to 1 so substr drops that '@'. For
         // example, "@body.txt" gives Text "body.txt". --data-raw below keeps the text whole.
         o.Data.push_back({v.substr(v.rfind('@', 0) == 0), v.rfind('@', 0) == 0, false});
       }},
      {"--data",
       [&](const std::string& v) {
         o.Data.push_back({v.substr(v.rfind('@', 0) == 0), v.rfind('@', 0) == 0, false});
       }},
      {"--data-ascii",
       [&](const std::string& v) {
         o.Data.push_back({v.substr(v.rfind('@', 0) == 0), v.rfind('@', 0) == 0, false});
       }},
      {"--data-binary",
       [&](const std::string& v) {
         o.Data.push_back({v.substr(v.rfind('@', 0) == 0), v.rfind('@', 0) == 0, true});
       }},
      {"--data-raw",
       [&](const std::string& v) {
         o.Data.push_back({v, false, false});
       }},
      {"-F", [&](const std::string& v) { o.Form.push_back(ParseFormField(v)); }},
      {"--form", [&](const std::string& v) { o.Form.push_back(ParseFormField(v)); }},
      {"--max-redirs",
       [&](const std::string& v) {
         // At most six digits are allowed, so std::stoi cannot overflow. The largest accepted
         // value is 999999, and signs are rejected.
         if (v.empty() || v.size() > 6 ||
             !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
           throw EFetchUsage("--max-redirs needs a whole number, not '" + v + "'");
         o.MaxRedirects = std::stoi(v);
       }},
      {"-A",
       [&](const std::string& v) {
         o.HasUserAgent = true;
         o.UserAgent = v;
       }},
      {"--user-agent",
       [&](const std::string& v) {
         o.HasUserAgent = true;
         o.UserAgent = v;
       }},
      {"-e", [&](const std::string& v) { o.Referer = v; }},
      {"--referer", [&](const std::string& v) { o.Referer = v; }},
      {"-u", [&](const std::string& v) { o.User = UserPart(v, o.Password, o.HasUser); }},
      {"--user", [&](const std::string& v) { o.User = UserPart(v, o.Password, o.HasUser); }},
      {"-x", [&](const std::string& v) { o.Proxy = ParseFetchProxy(v); }},
      {"--proxy", [&](const std::string& v) { o.Proxy = ParseFetchProxy(v); }},
      {"-U", [&](const std::string& v) { o.ProxyUser = UserPart(v, o.ProxyPassword, o.HasProxyUser); }},
      {"--proxy-user",
       [&](const std::string& v) { o.ProxyUser = UserPart(v, o.ProxyPassword, o.HasProxyUser); }},
      {"--cacert", [&](const std::string& v) { o.CaCert = v; }},
      {"--capath", [&](const std::string& v) { o.CaPath = v; }},
      {"-E", [&](const std::string& v) { o.Cert = v; }},
      {"--cert", [&](const std::string& v) { o.Cert = v; }},
      {"--key", [&](const std::string& v) { o.Key = v; }},
      {"--pass",
       [&](const std::string& v) {
         o.HasKeyPassword = true;
         o.KeyPassword = v;
       }},
      {"-b", [&](const std::string& v) { o.CookiesIn.push_back(v); }},
      {"--cookie", [&](const std::string& v) { o.CookiesIn.push_back(v); }},
      {"-c", [&](const std::string& v) { o.CookieJar = v; }},
      {"--cookie-jar", [&](const std::string& v) { o.CookieJar = v; }},
      {"--connect-timeout",
       [&](const std::string& v) { o.ConnectTimeoutMs = ParseFetchSeconds("--connect-timeout", v); }},
      {"-m", [&](const std::string& v) { o.MaxTimeMs = ParseFetchSeconds("--max-time", v); }},
      {"--max-time", [&](const std::string& v) { o.MaxTimeMs = ParseFetchSeconds("--max-time", v); }},
      {"-w",
       [&](const std::string& v) {
         o.HasWriteOut = true;
         o.WriteOut = v;
       }},
      {"--write-out",
       [&](const std::string& v) {
         o.HasWriteOut = true;
         o.WriteOut = v;
       }},
      {"--url", [&](const std::string& v) { o.Urls.push_back(ParseFetchUrl(v)); }},
  };
  const std::map<std::string, TFlag> flags = {
      {"-O",
       [&] {
         o.Outputs.push_back({true, {}});
       }},
      {"--remote-name",
       [&] {
         o.Outputs.push_back({true, {}});
       }},
      {"-I", [&] { o.Head = true; }},
      {"--head", [&] { o.Head = true; }},
      {"-i", [&] { o.IncludeHeaders = true; }},
      {"--include", [&] { o.IncludeHeaders = true; }},
      {"-L", [&] { o.FollowRedirects = true; }},
      {"--location", [&] { o.FollowRedirects = true; }},
      {"--compressed", [&] { o.Compressed = true; }},
      {"--basic", [&] { o.Auth = faBasic; }},
      {"--digest", [&] { o.Auth = faDigest; }},
      {"--ntlm", [&] { o.Auth = faNtlm; }},
      {"--negotiate", [&] { o.Auth = faNegotiate; }},
      {"--anyauth", [&] { o.Auth = faAny; }},
      {"-k", [&] { o.Insecure = true; }},
      {"--insecure", [&] { o.Insecure = true; }},
      {"--tlsv1.2", [&] { o.TlsMin = ftTls12; }},
      {"--tlsv1.3", [&] { o.TlsMin = ftTls13; }},
      {"-f", [&] { o.Fail = true; }},
      {"--fail", [&] { o.Fail = true; }},
      {"-v", [&] { o.Verbose = true; }},
      {"--verbose", [&] { o.Verbose = true; }},
      {"-s", [&] { o.Silent = true; }},
      {"--silent", [&] { o.Silent = true; }},
      {"-S", [&] { o.ShowError = true; }},
      {"--show-error", [&] { o.ShowError = true; }},
      {"-h", [&] { o.Help = true; }},
      {"--help", [&] { o.Help = true; }},
      {"-V", [&] { o.Version = true; }},
      {"--version", [&] { o.Version = true; }},
  };

  // After "--", every argument is taken as a URL, even one that starts with '-'.
  bool optionsEnded = false;
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    // valueOf advances i past the value it returns, so the loop does not read that value again as
    // an argument. It throws when the option is the last argument.
    auto valueOf = [&](const std::string& AName) -> const std::string& {
      if (i + 1 >= AArgs.size()) throw EFetchUsage("option " + AName + " needs a value");
      return AArgs[++i];
    };
    // An argument shorter than two characters or not starting with '-' is a URL. A lone "-" is an
    // error, unless it comes after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (arg == "-" && !optionsEnded) throw EFetchUsage("unknown option '-'");
      o.Urls.push_back(ParseFetchUrl(arg));
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      // Long options must match a map key exactly, so "--output=x" is reported as unknown.
      if (const auto f = flags.find(arg); f != flags.end()) {
        f->second();
      } else if (const auto v = valued.find(arg); v != valued.end()) {
        v->second(valueOf(arg));
      } else {
        throw EFetchUsage("unknown option '" + arg + "'");
      }
      continue;
    }
    // A cluster of short options ("-sSL"); one that takes a value takes the
    // rest of the cluster, or the next argument.
    for (size_t k = 1; k < arg.size(); ++k) {
      const std::string name = std::string("-") + arg[k];
      if (const auto f = flags.find(name); f != flags.end()) {
        f->second();
      } else if (const auto v = valued.find(name); v != valued.end()) {
        v->second(k + 1 < arg.size() ? arg.substr(k + 1) : valueOf(name));
        break;
      } else {
        throw EFetchUsage("unknown option '" + name + "'");
      }
    }
  }
  // --help and --version return before any later check, so they work even without a URL.
  if (o.Help || o.Version) return o;
  if (o.Urls.empty()) throw EFetchUsage("no URL given");
  // Outputs pair with Urls by index, so there may be fewer outputs than URLs but not more.
  if (o.Outputs.size() > o.Urls.size()) throw EFetchUsage("more -o/-O options than URLs");
  // Headers are only validated here; the split name and value are discarded, and o.Headers keeps
  // the lines as given.
  for (const std::string& header : o.Headers) {
    std::string name, value;
    SplitFetchHeader(header, name, value);
  }
  if (!o.Form.empty() && !o.Data.empty()) throw EFetchUsage("-F cannot be combined with -d");
  if (o.Head && (!o.Form.empty() || !o.Data.empty())) throw EFetchUsage("-I cannot send a body (-d, -F)");
  // An empty method is allowed. Otherwise every character must be a token character, so "GET /" is
  // rejected.
  if (o.Method.empty() == false &&
      !std::all_of(o.Method.begin(), o.Method.end(), [](unsigned char c) { return IsTokenChar(c); })) {
    throw EFetchUsage("-X: bad method '" + o.Method + "'");
  }
  if (!o.Key.empty() && o.Cert.empty()) throw EFetchUsage("--key needs --cert");
  for (size_t u = 0; u < o.Outputs.size(); ++u) {
    if (o.Outputs[u].RemoteName) o.Outputs[u].File = RemoteFileName(o.Urls[u]);
  }
  return o;
}

std::string FetchUsageHint() { return "Try 'brackwater-fetch --help' for more information."; }

std::string FetchHelpText() {
  std::string text = R"(Usage: brackwater-fetch [options] URL...
Fetches each URL in turn over one kept-alive connection where the host, port
and scheme stay the same, and writes the bodies to standard output.

Output
  -o, --output FILE        write the body of the next URL to FILE ("-": stdout)
  -O, --remote-name        write the body of the next URL to a file named as the
                           URL's last path segment, in the current folder
  -i, --include            write the response headers before the body
  -w, --write-out FORMAT   after each transfer write FORMAT to stdout; variables
                           %{http_code} %{size_download} %{time_total}
                           %{url_effective} %{content_type} %{num_redirects};
                           escapes \n \r \t \\ and %%
  -f, --fail               no body for an HTTP status of 400 or more; exit 22
  -s, --silent             no progress meter and no error messages
  -S, --show-error         with -s, still print error messages
  -v, --verbose            connection events, TLS version, cipher and peer,
                           request and response headers on stderr
                           (credentials masked)
Request
  -X, --request METHOD     the request method
  -H, --header 'N: v'      an extra header (repeatable); 'Name:' removes a
                           header the program would send
  -d, --data DATA          a form body (application/x-www-form-urlencoded);
                           @FILE reads it from FILE without its line breaks;
                           several are joined with '&'; implies POST
      --data-binary DATA   a body sent as it is; @FILE streams FILE
      --data-raw DATA      like -d, but '@' has no special meaning
  -F, --form NAME=VALUE    a multipart/form-data field (repeatable);
                           NAME=@FILE[;type=TYPE][;filename=NAME] posts a file
  -I, --head               a HEAD request; prints the response headers
  -A, --user-agent TEXT    the User-Agent header
  -e, --referer URL        the Referer header
      --compressed         ask for gzip or deflate and decode the answer
  -L, --location           follow redirects
      --max-redirs N       at most N redirects with -L (default 50)
Authentication
  -u, --user USER:PASS     credentials for the server; Basic, sent up front,
                           unless a scheme below is chosen
      --basic, --digest, --ntlm, --negotiate
                           the scheme to answer the server's challenge with
      --anyauth            the strongest scheme the server offers
Connection
  -x, --proxy URL          http://, socks4://, socks4a://, socks5:// (names
                           resolved here) or socks5h:// (names resolved by the
                           proxy); default port 1080; a USER:PASS@ in the
                           URL is percent-decoded (%40 for '@')
  -U, --proxy-user U:P     credentials for the proxy
      --connect-timeout S  at most S seconds (decimals allowed) per connect
  -m, --max-time S         at most S seconds for the whole run
  -b, --cookie FILE|DATA   send cookies from a cookie file (Netscape format),
                           or the given "name=value; ..." text
  -c, --cookie-jar FILE    write every cookie to FILE at the end
TLS
      --cacert FILE        trusted certificates (PEM); without it the file in
                           SSL_CERT_FILE, else the system's trust store
      --capath DIR         a folder of trusted certificates (hashed names)
  -k, --insecure           do not verify the server's certificate (warns)
      --tlsv1.2            TLS 1.2 or later
      --tlsv1.3            TLS 1.3 only
  -E, --cert FILE          client certificate (PEM)
      --key FILE           its private key (PEM), when not in the --cert file
      --pass PHRASE        the pass phrase of an encrypted private key
Other
  -h, --help               this text
  -V, --version            the version

Exit codes
)";
  for (const TFetchExitRow& row : FetchExitTable()) {
    // The code is right-aligned in four columns after two spaces: "0" gets three spaces of padding
    // and "22" gets two. std::min keeps at least one space before a code of three or more digits.
    std::string code = std::to_string(row.Code);
    text += "  " + std::string(4 - std::min<size_t>(code.size(), 3), ' ') + code + "  " + row.Meaning + "\n";
  }
  return text;
}

} // namespace bw::fetch
