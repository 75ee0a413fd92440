// The progress meter line brackwater-fetch draws on a terminal while a body
// downloads: bytes so far, rate, and with a known length the percentage and
// the time left.
#pragma once

#include <cstdint>
#include <string>

namespace bw::fetch {

// A byte count with a binary unit: "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string FormatByteCount(int64_t ABytes);
// Seconds as h:mm:ss; "--:--:--" for a negative or absurd value.
std::string FormatDuration(double ASeconds);
// One line (no line break): with ATotal > 0
//   " 45.2%  12.3 MiB of 27.2 MiB  5.1 MiB/s  0:00:03 left"
// and without
//   "12.3 MiB  5.1 MiB/s  0:00:02".
std::string FormatProgressLine(int64_t AReceived, int64_t ATotal, double AElapsedSeconds);

} // namespace bw::fetch
