// Text routines of the protocol code.
#include "core/IdTextRoutines.h"

#include <cstdint>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/IdTextEncoding.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// Each list routine in this file calls this before touching the list, so a null list raises
// EArgumentException and is never dereferenced.
void CheckList(const TStrings* AList) {
  if (!AList) throw EArgumentException(RSListRequired);
}

// Whether the 1-based APos lies in the text; below 1 is the caller's error.
bool CharPosInText(const String& AText, int32_t APos) {
  // A position past the end is not an error, only false. For "abc", APos 3 gives true and 4 gives
  // false.
  if (APos < 1) EIdException::Toss(RSInvalidCharPos);
  return static_cast<size_t>(APos) <= AText.size();
}

// Case-insensitive comparison of ACount characters at the two starts.
bool SameTextRun(const Char* A, const Char* B, size_t ACount) {
  // Reads ACount code units from both starts without bounds checks, so callers compare lengths
  // before calling it.
  for (size_t i = 0; i < ACount; ++i) {
    if (UpCase(A[i]) != UpCase(B[i])) return false;
  }
  return true;
}

// Keeps the list in one update bracket while it is refilled.
class TUpdateBracket {
public:
  // BeginUpdate here and EndUpdate in the destructor pair up even when Clear or an Add throws.
  // Copying is deleted so that one bracket can never end the update twice.
  explicit TUpdateBracket(TStrings* AList) : FList(AList) { FList->BeginUpdate(); }
  ~TUpdateBracket() { FList->EndUpdate(); }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
  TStrings* FList;
};

} // namespace

// --- Cutting and searching --------------------------------------------------------

String CutToken(String& VInput, const String& ADelim, bool ADelete, bool ACaseSensitive) {
  // ASCII upper-casing keeps every position, so the position found in the
  // upper-cased copy cuts the input as it was given.
  const int32_t at = ACaseSensitive ? TextPos(ADelim, VInput) : TextPos(UpperCase(ADelim), UpperCase(VInput));
  // Also reached for an empty ADelim, since TextPos gives 0 then: the whole input comes back and,
  // with ADelete, VInput is emptied.
  if (at == 0) {
    String result = VInput;
    if (ADelete) VInput.clear();
    return result;
  }
  // With VInput "GET /x", ADelim " " and at 4, the result is "GET", and erasing 3 + 1 characters
  // leaves "/x".
  String result = VInput.substr(0, static_cast<size_t>(at) - 1);
  if (ADelete) VInput.erase(0, static_cast<size_t>(at) - 1 + ADelim.size());
  return result;
}

int32_t FindInTextArray(const String& AText, const std::vector<String>& AArray, bool ACaseSensitive) {
  // A linear scan, so with duplicates the lowest index wins.
  for (size_t i = 0; i < AArray.size(); ++i) {
    if (ACaseSensitive ? AArray[i] == AText : TextEquals(AArray[i], AText)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TextPos(const String& ASub, const String& AText) { return PosFrom(ASub, AText, 1); }

int32_t PosFrom(const String& ASub, const String& AText, int32_t AStart) {
  if (AStart < 0 || ASub.empty() || AText.empty()) return 0;
  // AStart 0 and 1 both start at the first character.
  const size_t from = AStart == 0 ? 0 : static_cast<size_t>(AStart) - 1;
  // Returns early when the rest cannot hold ASub. For "abcd" and "cd", AStart 4 leaves 1 character
  // and gives 0; AStart 3 finds index 2 and gives 3.
  if (from >= AText.size() || AText.size() - from < ASub.size()) return 0;
  const size_t at = AText.find(ASub, from);
  return at == String::npos ? 0 : static_cast<int32_t>(at + 1);
}

void SplitText(const String& AText, TStrings* AList, bool ATrim, const String& ADelim, bool AWithPositions) {
  CheckList(AList);
  if (AWithPositions) {
    // Only TStringList is checked for ownership, and the check runs before the list is cleared.
    const auto* owning = dynamic_cast<const TStringList*>(AList);
    if (owning && owning->OwnsObjects()) throw EArgumentException(RSSplitPositionsOwnedList);
  }
  TUpdateBracket bracket(AList);
  AList->Clear();

  // Pieces are cut from the trimmed text when trimming; a piece's position is
  // where it starts in that text (before the piece itself is trimmed) plus the
  // characters trimmed off the front, so it counts in the text as given.
  size_t leading = 0;
  String trimmed;
  if (ATrim) {
    while (leading < AText.size() && AText[leading] <= u' ') ++leading;
    trimmed = Trim(AText);
  }
  const String& text = ATrim ? trimmed : AText;

  // A zero-length piece comes from adjacent delimiters or a leading delimiter and adds no entry. A
  // piece that trims to empty has a nonzero length and is still added.
  auto add = [&](size_t AStart, size_t ALength) {
    if (ALength == 0) return;
    String piece = text.substr(AStart, ALength);
    if (ATrim) piece = Trim(piece);
    if (AWithPositions) {
      // For "  a, b" the trimmed text is "a, b" and leading is 2. "a" starts at 0 and gets
      // position 3; " b" starts at 2 and gets position 5, where it starts in the text as given.
      const auto position = static_cast<intptr_t>(AStart + leading + 1);
      AList->AddObject(piece, reinterpret_cast<TObject*>(position));
    } else {
      AList->Add(piece);
    }
  };

  size_t start = 0;
  // The loop stops once start reaches the end, so a trailing delimiter adds nothing.
  while (start < text.size()) {
    // With an empty ADelim the whole text becomes one piece.
    const size_t at = ADelim.empty() ? String::npos : text.find(ADelim, start);
    if (at == String::npos) {
      add(start, text.size() - start);
      break;
    }
    add(start, at - start);
    start = at + ADelim.size();
  }
}

int32_t SplitTextPosition(const TStrings* AList, int32_t AIndex) {
  CheckList(AList);
  // Reads back the integer that SplitText stored in the object slot. Only an entry filled with
  // positions yields a meaningful number.
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(AList->Objects(AIndex)));
}

String FormatText(const String& AFormat, std::initializer_list<TVarRec> AArgs) {
  return Format(AFormat, AArgs);
}

String FormatText(const String& AFormat, const std::vector<TVarRec>& AArgs) { return Format(AFormat, AArgs); }

// --- Comparing and case ------------------------------------------------------------

bool TextEquals(const String& A, const String& B) {
  // The length test runs first, so SameTextRun never reads past the shorter text.
  return A.size() == B.size() && SameTextRun(A.data(), B.data(), A.size());
}

bool TextBeginsWith(const String& AText, const String& APrefix) {
  return AText.size() >= APrefix.size() && SameTextRun(AText.data(), APrefix.data(), APrefix.size());
}

bool TextFinishesWith(const String& AText, const String& ASuffix) {
  // Compares the last ASuffix.size() characters: for "file.TXT" and ".txt" the run starts at
  // offset 4.
  return AText.size() >= ASuffix.size() &&
         SameTextRun(AText.data() + (AText.size() - ASuffix.size()), ASuffix.data(), ASuffix.size());
}

String ToLowerText(const String& AText) { return LowerCase(AText); }

bool CharAtIs(const String& AText, int32_t APos, Char AChar) {
  // The && order matters: CharPosInText throws for APos below 1 and returns false past the end
  // before the text is indexed.
  return CharPosInText(AText, APos) && AText[static_cast<size_t>(APos) - 1] == AChar;
}

bool CharAtIsOneOf(const String& AText, int32_t APos, const String& ASet) {
  return CharPosInText(AText, APos) && ASet.find(AText[static_cast<size_t>(APos) - 1]) != String::npos;
}

// --- Changing texts ----------------------------------------------------------------

void DeleteChars(String& VText, int32_t APos, int32_t ACount) {
  const int32_t count = ClampLength(VText, ACount, APos);
  // Nothing is erased when ACount is below 1 or when ClampLength gives no positive count.
  if (ACount < 1 || count <= 0) return;
  VText.erase(static_cast<size_t>(APos) - 1, static_cast<size_t>(count));
}

namespace {

String Replace(const String& AText, const String& AOld, const String& ANew, bool AEvery) {
  // An empty AOld would match at every position, so the text is returned unchanged.
  if (AOld.empty()) return AText;
  size_t at = AText.find(AOld);
  // With no occurrence the input is returned as it is, without building a copy.
  if (at == String::npos) return AText;
  String result;
  result.reserve(AText.size());
  size_t from = 0;
  while (at != String::npos) {
    result.append(AText, from, at - from).append(ANew);
    // Searching resumes behind the replaced occurrence, so ANew is never matched again. "aaa" with
    // "a" replaced by "aa" gives "aaaaaa".
    from = at + AOld.size();
    if (!AEvery) break;
    at = AText.find(AOld, from);
  }
  // Appends whatever follows the last replaced occurrence, or the whole rest after the first one
  // when not AEvery.
  result.append(AText, from, String::npos);
  return result;
}

} // namespace

String ReplaceEvery(const String& AText, const String& AOld, const String& ANew) {
  return Replace(AText, AOld, ANew, true);
}

String ReplaceFirst(const String& AText, const String& AOld, const String& ANew) {
  return Replace(AText, AOld, ANew, false);
}

// --- Numbers -----------------------------------------------------------------------

int32_t TextToInt(const String& AText) { return StrToInt(Trim(AText)); }
int32_t TextToInt(const String& AText, int32_t ADefault) { return StrToIntDef(Trim(AText), ADefault); }
int64_t TextToInt64(const String& AText) { return StrToInt64(Trim(AText)); }
int64_t TextToInt64(const String& AText, int64_t ADefault) { return StrToInt64Def(Trim(AText), ADefault); }

int64_t ParseOctal64(const String& AText) {
  uint64_t value = 0;
  // "17" gives 1 * 8 + 7 = 15, "19" gives 1 * 8 + 9 = 17, and "1x" gives 1 * 8 + 0 = 8.
  for (Char c : AText) value = value * 8u + (IsDigitChar(c) ? static_cast<uint64_t>(c - u'0') : 0u);
  return static_cast<int64_t>(value);
}

bool IsDecimalText(const String& AText) {
  int64_t value = 0;
  // Only the success of the conversion matters; the converted value is dropped.
  return TryStrToInt64(AText, value);
}

bool IsDigitRun(const String& AText, int32_t ALength, int32_t AIndex) {
  const int32_t count = ClampLength(AText, ALength, AIndex);
  if (count <= 0) return false;
  // AIndex is 1-based, so the run starts at offset AIndex - 1.
  const Char* p = AText.data() + (AIndex - 1);
  for (int32_t i = 0; i < count; ++i) {
    if (!IsDigitChar(p[i])) return false;
  }
  return true;
}

bool IsDigitChar(Char AChar) { return AChar >= u'0' && AChar <= u'9'; }

int32_t MaxOf(int32_t A, int32_t B) { return A > B ? A : B; }
int32_t MinOf(int32_t A, int32_t B) { return A < B ? A : B; }
int64_t MinOf(int64_t A, int64_t B) { return A < B ? A : B; }
int32_t Choose(bool ACondition, int32_t A, int32_t B) { return ACondition ? A : B; }
String Choose(bool ACondition, const String& A, const String& B) { return ACondition ? A : B; }

IIdTextEncodingPtr ChooseEncoding(IIdTextEncodingPtr A, IIdTextEncodingPtr B, IdTextEncodingType AType) {
  // An empty pointer counts as not set, so only when both A and B are empty is the shared encoding
  // of AType looked up.
  if (A) return A;
  if (B) return B;
  return EncodingOfKind(AType);
}

// --- Lists and paths ---------------------------------------------------------------

int32_t IndexOfNameIn(const TStrings* AList, const String& AName, bool ACaseSensitive) {
  CheckList(AList);
  // When the requested case rule matches the list's own, the list's IndexOfName answers; otherwise
  // the loop below compares the names by hand.
  if (ACaseSensitive == AList->CaseSensitive()) return AList->IndexOfName(AName);
  const int32_t count = AList->Count();
  const Char separator = AList->NameValueSeparator();
  for (int32_t i = 0; i < count; ++i) {
    // An entry without the separator has no name, not an empty one.
    const String entry = AList->Strings(i);
    // The name ends at the first separator, so in "a=b=c" the name is "a".
    const size_t at = entry.find(separator);
    if (at == String::npos) continue;
    const String name = entry.substr(0, at);
    if (ACaseSensitive ? name == AName : TextEquals(name, AName)) return i;
  }
  return -1;
}

String ValueAt(const TStrings* AList, int32_t AIndex) {
  CheckList(AList);
  return AList->ValueFromIndex(AIndex);
}

String WithTrailingPathDelimiter(const String& APath) {
  // Only an existing '/' at the end stops the append, so an empty path becomes "/".
  if (!APath.empty() && APath.back() == u'/') return APath;
  return APath + u'/';
}

} // namespace bw
