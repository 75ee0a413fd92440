/*
 * Builds the text of the progress meter: byte counts in binary units, durations as h:mm:ss, and
 * the line that joins the received count, the rate and the time.
 */
#include "tools/fetch/FetchProgress.h"

#include <cstdio>

namespace bw::fetch {

std::string FormatByteCount(int64_t ABytes) {
  if (ABytes < 1024) return std::to_string(ABytes < 0 ? 0 : ABytes) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(ABytes) / 1024;
  size_t unit = 0;
  // 1536 bytes gives 1.5 KiB; the loop stops at PiB however large the value grows.
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatDuration(double ASeconds) {
  // The negated test also catches NaN; 359999 seconds is 99:59:59.
  if (!(ASeconds >= 0) || ASeconds > 359999) return "--:--:--";
  const auto total = static_cast<int64_t>(ASeconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(total / 3600),
                static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
  return text;
}

std::string FormatProgressLine(int64_t AReceived, int64_t ATotal, double AElapsedSeconds) {
  const double rate = AElapsedSeconds > 0 ? static_cast<double>(AReceived) / AElapsedSeconds : 0;
  const std::string speed = FormatByteCount(static_cast<int64_t>(rate)) + "/s";
  if (ATotal > 0) {
    const double percent = 100.0 * static_cast<double>(AReceived) / static_cast<double>(ATotal);
    // With no rate the time left is -1, which FormatDuration shows as "--:--:--".
    const double left = rate > 0 ? static_cast<double>(ATotal - AReceived) / rate : -1;
    char head[16];
    // Capped at 100 when more bytes arrive than the announced total.
    std::snprintf(head, sizeof head, "%5.1f%%", percent > 100 ? 100.0 : percent);
    return std::string(head) + "  " + FormatByteCount(AReceived) + " of " + FormatByteCount(ATotal) + "  " +
           speed + "  " + FormatDuration(left) + " left";
  }
  // Without a total, the elapsed time takes the place of the time left.
  return FormatByteCount(AReceived) + "  " + speed + "  " + FormatDuration(AElapsedSeconds);
}

} // namespace bw::fetch
