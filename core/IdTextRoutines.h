// Text routines of the protocol code: cutting tokens, searching, splitting,
// comparing, replacing, number conversion, locale-free formatting and the
// name=value helpers over string lists. Positions in texts are 1-based.
//
// Comparisons that "ignore case" fold ASCII letters only. The callers compare
// header names, tokens, scheme names and the like, which are ASCII, so this is
// exact for them, and it can never depend on the user's locale. Searches are
// plain code-unit searches: there is no multi-byte code page whose lead bytes
// a search would have to respect.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/IdBytes.h"
#include "platform/Format.h"
#include "platform/System.h"

namespace bw {

class TStrings;
// Defined with its values in core/IdTextEncoding.h.
enum IdTextEncodingType : uint8_t;

// --- Cutting and searching --------------------------------------------------------

// Cuts VInput at the first ADelim. Found: returns the text before it and, with
// ADelete, leaves the text after the delimiter in VInput. Not found: returns
// the whole input and, with ADelete, empties VInput. Without ACaseSensitive the
// search ignores the case of ASCII letters; the input is cut as it was given.
String CutToken(String& VInput, const String& ADelim = u" ", bool ADelete = true, bool ACaseSensitive = true);

// 0-based index of the first element equal to AText (case ignored as
// TextEquals does when not ACaseSensitive); -1 when none.
int32_t FindInTextArray(const String& AText, const std::vector<String>& AArray, bool ACaseSensitive = true);

// 1-based position of the first ASub in AText, 0 when none or when ASub is empty.
int32_t TextPos(const String& ASub, const String& AText);
// As TextPos, from AStart on (0 counts as 1). 0 when either text is empty, when
// the rest of the text is shorter than ASub, or when AStart is negative.
int32_t PosFrom(const String& ASub, const String& AText, int32_t AStart = 0);

// Fills AList (cleared first) with the non-empty pieces of AText between the
// ADelim occurrences. With ATrim, AText is trimmed first (codes up to 32), and
// each piece too; a piece that only trimming emptied is still added.
//
// With AWithPositions each entry's object slot carries the 1-based position of
// the piece in the untrimmed text, as an integer stored in the pointer (read it
// back with SplitTextPosition). Those are not objects: a TStringList that owns
// its objects would delete them, so it raises EArgumentException instead.
void SplitText(const String& AText, TStrings* AList, bool ATrim, const String& ADelim = u",",
               bool AWithPositions = false);
// The position SplitText stored with entry AIndex.
int32_t SplitTextPosition(const TStrings* AList, int32_t AIndex);

// The run-time library's formatting: locale-free, '.' as the decimal separator
// and ',' between thousands, English names.
String FormatText(const String& AFormat, std::initializer_list<TVarRec> AArgs);
String FormatText(const String& AFormat, const std::vector<TVarRec>& AArgs);

// --- Comparing and case ------------------------------------------------------------

bool TextEquals(const String& A, const String& B);
// False when the text is shorter than the prefix or suffix; an empty prefix or
// suffix yields true.
bool TextBeginsWith(const String& AText, const String& APrefix);
bool TextFinishesWith(const String& AText, const String& ASuffix);
String ToLowerText(const String& AText);

// Whether the character at the 1-based APos is AChar (or one of ASet). A position
// below 1 raises EIdException "Invalid ACharPos"; one past the end, or an empty
// set, yields false.
bool CharAtIs(const String& AText, int32_t APos, Char AChar);
bool CharAtIsOneOf(const String& AText, int32_t APos, const String& ASet);

// --- Changing texts ----------------------------------------------------------------

// Deletes up to ACount characters at the 1-based APos; a position outside the
// text or a count below 1 changes nothing.
void DeleteChars(String& VText, int32_t APos, int32_t ACount);
// Case-sensitive replacement, left to right; the search resumes behind each
// replaced occurrence, so a replacement is never searched again. An empty
// AOld replaces nothing.
String ReplaceEvery(const String& AText, const String& AOld, const String& ANew);
String ReplaceFirst(const String& AText, const String& AOld, const String& ANew);

// --- Numbers -----------------------------------------------------------------------

// The text is trimmed of codes up to 32 first. Without a default, bad input
// raises EConvertError (not an EIdException); with one, bad input gives it.
int32_t TextToInt(const String& AText);
int32_t TextToInt(const String& AText, int32_t ADefault);
int64_t TextToInt64(const String& AText);
int64_t TextToInt64(const String& AText, int64_t ADefault);
// value = value * 8 + digit for each character from the left, where a
// character that is not a decimal digit counts 0 (and '8', '9' count their
// decimal value). No overflow check: the value wraps modulo 2^64.
int64_t ParseOctal64(const String& AText);
// Whether the text converts to a signed 64-bit integer without error, by the
// same conversion TextToInt64 uses (so leading blanks, a sign and the
// hexadecimal prefixes "$" and "0x" are accepted; a trailing blank is not).
bool IsDecimalText(const String& AText);
// Whether the text length rule chooses at least one character and all of them
// are '0' to '9'.
bool IsDigitRun(const String& AText, int32_t ALength = -1, int32_t AIndex = 1);
bool IsDigitChar(Char AChar);

int32_t MaxOf(int32_t A, int32_t B);
int32_t MinOf(int32_t A, int32_t B);
int64_t MinOf(int64_t A, int64_t B);
int32_t Choose(bool ACondition, int32_t A, int32_t B);
String Choose(bool ACondition, const String& A, const String& B);
// A if set, else B if set, else the shared encoding of AType.
IIdTextEncodingPtr ChooseEncoding(IIdTextEncodingPtr A, IIdTextEncodingPtr B, IdTextEncodingType AType);

// --- Lists and paths ---------------------------------------------------------------

// Index of the first entry named AName; -1 when none. When ACaseSensitive is
// the list's own setting the list's own lookup answers; otherwise the names are
// compared exactly or as TextEquals does.
int32_t IndexOfNameIn(const TStrings* AList, const String& AName, bool ACaseSensitive = false);
// The value part of entry AIndex (empty for a negative index).
String ValueAt(const TStrings* AList, int32_t AIndex);
// The path with a '/' at its end (added only when it is not there already).
String WithTrailingPathDelimiter(const String& APath);

} // namespace bw
