// The -w/--write-out text: a format with %{variable} fields and backslash
// escapes, filled after each transfer.
#pragma once

#include <cstdint>
#include <string>

namespace bw::fetch {

struct TFetchTransferInfo {
  int32_t HttpCode = 0;     // 0: no response
  int64_t SizeDownload = 0; // body bytes written out
  double TimeTotal = 0;     // seconds from the start of the transfer to its end
  std::string UrlEffective; // the last URL requested (after redirects)
  std::string ContentType;
  int32_t NumRedirects = 0;
};

// %{http_code} (three digits, "000" without a response; %{response_code} is
// the same), %{size_download}, %{time_total} (seconds with six decimals),
// %{url_effective}, %{content_type}, %{num_redirects}; "%%" is '%'; \n \r \t
// and \\ are the control characters and the backslash. An unknown variable
// stays in the text as it was written.
std::string FormatWriteOut(const std::string& AFormat, const TFetchTransferInfo& AInfo);

} // namespace bw::fetch
