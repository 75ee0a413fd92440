#!/usr/bin/env python3
"""Writes protocol/IdCharsetTable.cpp, the charset table, from the IANA character
set registry (a CSV export of https://www.iana.org/assignments/character-sets).

Usage: scripts/gen_charset_table.py <character-sets.csv> [output.cpp]

Rows: the empty name first (no charset), then every name and alias of every
registered character set in registry order, then the few names browsers send
that the registry lacks. Each row carries the code page of its character set,
or 0 when the character set has none that the code-page table of
core/IdCodePages.cpp lists and the system's iconv converts: such names decode
as 8-bit text.

Beside the rows the file holds an index of the distinct names in lower case,
sorted, so that a lookup is one binary search. Where a name occurs twice (the
registry repeats a primary name among its aliases) the first row wins.
"""
import csv
import ctypes
import ctypes.util
import os
import re
import sys

# Code pages by the registry's primary name of a character set.
CODE_PAGES = {
    "US-ASCII": 20127,
    "ISO_8859-1:1987": 28591,
    "ISO_8859-2:1987": 28592,
    "ISO_8859-3:1988": 28593,
    "ISO_8859-4:1988": 28594,
    "ISO_8859-5:1988": 28595,
    "ISO_8859-6:1987": 28596,
    "ISO_8859-7:1987": 28597,
    "ISO_8859-8:1988": 28598,
    "ISO_8859-9:1989": 28599,
    "ISO_8859-8-I": 38598,
    "ISO-8859-13": 28603,
    "ISO-8859-15": 28605,
    "Shift_JIS": 932,
    "Windows-31J": 932,
    "Extended_UNIX_Code_Packed_Format_for_Japanese": 20932,
    "CP51932": 51932,
    "ISO-2022-JP": 50220,
    "CP50220": 50220,
    "KS_C_5601-1987": 949,
    "ISO-2022-KR": 50225,
    "EUC-KR": 51949,
    "GB_2312-80": 936,
    "GB2312": 936,
    "GBK": 936,
    "GB18030": 54936,
    "Big5": 950,
    "UTF-8": 65001,
    "UTF-7": 65000,
    "UNICODE-1-1-UTF-7": 65000,
    # UTF-16 and UTF-32 without a byte order: the little-endian forms, which
    # is what senders that omit the mark mean in practice.
    "UTF-16": 1200,
    "UTF-16LE": 1200,
    "UTF-16BE": 1201,
    "UTF-32": 12000,
    "UTF-32LE": 12000,
    "UTF-32BE": 12001,
    # The plain two- and four-byte forms of ISO 10646 are big-endian.
    "ISO-10646-UCS-2": 1201,
    "UNICODE-1-1": 1201,
    "ISO-10646-UCS-4": 12001,
    "windows-874": 874,
    "windows-1250": 1250,
    "windows-1251": 1251,
    "windows-1252": 1252,
    "windows-1253": 1253,
    "windows-1254": 1254,
    "windows-1255": 1255,
    "windows-1256": 1256,
    "windows-1257": 1257,
    "windows-1258": 1258,
    "KOI8-R": 20866,
    "KOI8-U": 21866,
    "macintosh": 10000,
    "IBM037": 37,
    "IBM273": 20273,
    "IBM277": 20277,
    "IBM278": 20278,
    "IBM280": 20280,
    "IBM284": 20284,
    "IBM285": 20285,
    "IBM290": 20290,
    "IBM297": 20297,
    "IBM420": 20420,
    "IBM423": 20423,
    "IBM424": 20424,
    "IBM437": 437,
    "IBM500": 500,
    "IBM775": 775,
    "IBM850": 850,
    "IBM852": 852,
    "IBM855": 855,
    "IBM857": 857,
    "IBM00858": 858,
    "IBM860": 860,
    "IBM861": 861,
    "IBM862": 862,
    "IBM863": 863,
    "IBM864": 864,
    "IBM865": 865,
    "IBM866": 866,
    "IBM869": 869,
    "IBM870": 870,
    "IBM871": 20871,
    "IBM880": 20880,
    "IBM905": 20905,
    "IBM1026": 1026,
    "IBM1047": 1047,
    "IBM01140": 1140,
    "IBM01141": 1141,
    "IBM01142": 1142,
    "IBM01143": 1143,
    "IBM01144": 1144,
    "IBM01145": 1145,
    "IBM01146": 1146,
    "IBM01147": 1147,
    "IBM01148": 1148,
    "IBM01149": 1149,
}

# Names outside the registry that documents use, with their code pages.
EXTRA_ROWS = [("DOS-720", 720), ("ibm737", 737)]


def code_page_table(path):
    """Code page -> iconv name, from core/IdCodePages.cpp."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, name in re.findall(r'\{(\d+), (?:"([^"]*)"|nullptr)', f.read()):
            table[int(number)] = name or "UTF-8"
    return table


def iconv_converts(name):
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    ok = True
    for to, frm in (("UTF-16LE", name), (name, "UTF-16LE")):
        handle = libc.iconv_open(to.encode(), frm.encode())
        if handle in (None, ctypes.c_void_p(-1).value):
            ok = False
        else:
            libc.iconv_close(ctypes.c_void_p(handle))
    return ok


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "protocol", "IdCharsetTable.cpp")
    known = code_page_table(os.path.join(root, "core", "IdCodePages.cpp"))

    def usable(cp):
        return cp in known and iconv_converts(known[cp])

    rows = [("", 0)]
    with open(sys.argv[1], newline="", encoding="utf-8") as f:
        sets = list(csv.DictReader(f))
    unknown = set(CODE_PAGES) - {s["Name"] for s in sets}
    if unknown:
        sys.exit("not in the registry: " + ", ".join(sorted(unknown)))
    for s in sets:
        cp = CODE_PAGES.get(s["Name"], 0)
        if cp and not usable(cp):
            print(f"{s['Name']}: code page {cp} is not converted here, left at 0", file=sys.stderr)
            cp = 0
        # An alias line with a blank is a remark of the registry's editors
        # (Amiga-1251 has one), not a name: names never hold blanks.
        aliases = [a.strip() for a in s["Aliases"].split("\n") if a.strip() and " " not in a.strip()]
        names = [s["Name"]] + aliases
        rows += [(n, cp) for n in names]
    rows += [(n, cp if usable(cp) else 0) for n, cp in EXTRA_ROWS]

    for name, _ in rows:
        if not name.isascii() or '"' in name or "\\" in name:
            sys.exit(f"unexpected character in {name!r}")
    index = {}
    for i, (name, _) in enumerate(rows):
        index.setdefault(name.lower(), i)
    longest = max(len(n) for n, _ in rows)

    with open(out, "w", encoding="utf-8") as f:
        f.write("// Generated by scripts/gen_charset_table.py from the IANA character set\n")
        f.write("// registry. Do not edit: change the script and run it again.\n")
        f.write('#include "protocol/IdCharsetTable.h"\n\nnamespace bw {\nnamespace {\n\n// clang-format off\n')
        f.write("constexpr TIdCharsetRow kRows[] = {\n")
        for name, cp in rows:
            f.write(f'    {{"{name}", {cp}}},\n')
        f.write("};\n\n")
        f.write("// The distinct names in lower case, sorted, with the first row of each.\n")
        f.write("constexpr TIdCharsetIndexEntry kIndex[] = {\n")
        for key in sorted(index):
            f.write(f'    {{"{key}", {index[key]}}},\n')
        f.write("};\n// clang-format on\n\n} // namespace\n\n")
        f.write(f"static_assert(kCharsetNameMax >= {longest}, \"a registered name is longer than the limit\");\n\n")
        f.write("std::span<const TIdCharsetRow> CharsetRows() { return kRows; }\n")
        f.write("std::span<const TIdCharsetIndexEntry> CharsetIndex() { return kIndex; }\n\n")
        f.write("} // namespace bw\n")
    with_cp = sum(1 for _, cp in rows if cp)
    print(f"{out}: {len(rows)} rows ({len(index)} distinct names), {with_cp} with a code page")


if __name__ == "__main__":
    main()
