/*
 * Expands a write-out format in one pass from left to right: backslash escapes, "%%", and %{name}
 * fields looked up by Variable. Anything not recognised is copied one character at a time, so the
 * scan simply goes on.
 */
#include "tools/fetch/FetchWriteOut.h"

#include <cstdio>

namespace bw::fetch {

namespace {

// VKnown tells apart a name that did not match from a known variable whose value is empty.
std::string Variable(const std::string& AName, const TFetchTransferInfo& AInfo, bool& VKnown) {
  VKnown = true;
  if (AName == "http_code" || AName == "response_code") {
    char text[16];
    // 404 gives "404"; no response (0) or a negative code gives "000".
    std::snprintf(text, sizeof text, "%03d", AInfo.HttpCode < 0 ? 0 : AInfo.HttpCode % 1000);
    return text;
  }
  if (AName == "size_download") return std::to_string(AInfo.SizeDownload);
  if (AName == "time_total") {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", AInfo.TimeTotal < 0 ? 0.0 : AInfo.TimeTotal);
    return text;
  }
  if (AName == "url_effective") return AInfo.UrlEffective;
  if (AName == "content_type") return AInfo.ContentType;
  if (AName == "num_redirects") return std::to_string(AInfo.NumRedirects);
  VKnown = false;
  return {};
}

} // namespace

std::string FormatWriteOut(const std::string& AFormat, const TFetchTransferInfo& AInfo) {
  std::string out;
  out.reserve(AFormat.size() + 32);
  for (size_t i = 0; i < AFormat.size(); ++i) {
    const char c = AFormat[i];
    // A trailing backslash, or one before another letter, is copied as it is, and the next
    // character follows on the next pass.
    if (c == '\\' && i + 1 < AFormat.size()) {
      const char next = AFormat[i + 1];
      const char* escaped = next == 'n'    ? "\n"
                            : next == 'r'  ? "\r"
                            : next == 't'  ? "\t"
                            : next == '\\' ? "\\"
                                           : nullptr;
      if (escaped) {
        out += escaped;
        ++i;
        continue;
      }
    } else if (c == '%' && i + 1 < AFormat.size() && AFormat[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    } else if (c == '%' && i + 1 < AFormat.size() && AFormat[i + 1] == '{') {
      // The field ends at the first '}' after "%{". When no '}' follows or the name is unknown,
      // the '%' is copied and the scan goes on at '{'.
      const size_t close = AFormat.find('}', i + 2);
      if (close != std::string::npos) {
        bool known = false;
        const std::string value = Variable(AFormat.substr(i + 2, close - i - 2), AInfo, known);
        if (known) {
          out += value;
          // The loop's increment then steps past the '}'.
          i = close;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

} // namespace bw::fetch
