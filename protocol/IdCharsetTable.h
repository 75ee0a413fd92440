// The charset table: every name and alias of the IANA character set registry
// with the code page its character set converts through, or 0 when it has
// none here. The rows are generated (scripts/gen_charset_table.py writes
// IdCharsetTable.cpp); the routines that use them are in IdGlobalProtocols.h.
#pragma once

#include <cstdint>
#include <span>

#include "platform/System.h"

namespace bw {

struct TIdCharsetRow {
  const char* Name; // ASCII
  uint16_t CodePage;
};

struct TIdCharsetIndexEntry {
  const char* LowerName;
  uint16_t Row;
};

// No name in the table is longer than this.
inline constexpr size_t kCharsetNameMax = 48;

// Row 0 is the empty name with code page 0; then the registry's names in its
// order, then a few names that documents use beside it.
std::span<const TIdCharsetRow> CharsetRows();
// One entry per distinct name, lower case, sorted by strcmp; the row is the
// first of that name.
std::span<const TIdCharsetIndexEntry> CharsetIndex();

// The first row whose name equals AName without regard to ASCII case; -1 when
// there is none. One binary search, no allocation.
int32_t FindCharsetRow(const String& AName);

} // namespace bw
