// String lists.
#include "platform/StringList.h"

#include <algorithm>
#include <numeric>

namespace bw {

namespace {

// Blanks in delimited text: every control character and the space.
bool IsBlank(Char C) { return C <= u' '; }

} // namespace

// --- TStrings ----------------------------------------------------------------

void TStrings::ListIndexError(int32_t AIndex) {
  // Every bad-index path of both classes ends here (CheckIndex, StringRef and the base Move), so
  // the message is the same whichever check fails.
  throw EStringListError(u"List index out of bounds (%d)", {AIndex});
}

int32_t TStrings::Add(const String& S) {
  // Appends by inserting at the current count; TStringList overrides Add, so this path serves
  // subclasses that implement only the core.
  int32_t index = GetCount();
  Insert(index, S);
  return index;
}

int32_t TStrings::AddObject(const String& S, TObject* AObject) {
  int32_t index = Add(S);
  // The object goes to the index Add reports, which in a sorted subclass is the entry's sorted
  // place rather than the end.
  PutObject(index, AObject);
  return index;
}

TStrings& TStrings::AddPair(const String& AName, const String& AValue) {
  Add(AName + FNameValueSeparator + AValue);
  return *this;
}

TStrings& TStrings::AddPair(const String& AName, const String& AValue, TObject* AObject) {
  AddObject(AName + FNameValueSeparator + AValue, AObject);
  return *this;
}

void TStrings::AddStrings(const TStrings& AStrings) {
  // Adding a list to itself must read a snapshot: in a sorted list each Add
  // moves entries under the index being read.
  if (&AStrings == this) {
    std::vector<std::pair<String, TObject*>> copy;
    copy.reserve(static_cast<size_t>(GetCount()));
    // The snapshot is complete before the update bracket opens, so the adds below never read
    // entries they have just added.
    for (int32_t i = 0; i < GetCount(); ++i) copy.emplace_back(Get(i), GetObject(i));
    WithUpdate([&] {
      for (auto& [text, object] : copy) AddObject(text, object);
    });
    return;
  }
  WithUpdate([&] {
    // AStrings is another list here, so its count is read once and stays fixed while this list
    // grows.
    int32_t count = AStrings.GetCount();
    for (int32_t i = 0; i < count; ++i) AddObject(AStrings.Get(i), AStrings.GetObject(i));
  });
}

void TStrings::InsertObject(int32_t AIndex, const String& S, TObject* AObject) {
  Insert(AIndex, S);
  // Relies on Insert leaving the new entry exactly at AIndex, so the second call finds it there.
  PutObject(AIndex, AObject);
}

void TStrings::Exchange(int32_t AIndex1, int32_t AIndex2) {
  WithUpdate([&] {
    String text = Get(AIndex1);
    TObject* object = GetObject(AIndex1);
    // Each Put keeps the object already in its slot, so a PutObject must follow every Put to carry
    // the objects across with the texts.
    Put(AIndex1, Get(AIndex2));
    PutObject(AIndex1, GetObject(AIndex2));
    Put(AIndex2, text);
    PutObject(AIndex2, object);
  });
}

void TStrings::Move(int32_t ACurIndex, int32_t ANewIndex) {
  if (ACurIndex == ANewIndex) {
    Get(ACurIndex); // still reports a bad index
    return;
  }
  // Both indexes are checked before the entry leaves its place.
  if (ANewIndex < 0 || ANewIndex >= GetCount()) ListIndexError(ANewIndex);
  WithUpdate([&] {
    String text = Get(ACurIndex);
    TObject* object = GetObject(ACurIndex);
    // Detach the object first so that a list owning its objects does not
    // delete it along with the entry.
    PutObject(ACurIndex, nullptr);
    Delete(ACurIndex);
    // After Delete the entries above ACurIndex shift down by one, so ANewIndex names the final
    // place: moving 0 to 2 in [a,b,c] deletes a, giving [b,c], then inserts at 2, giving [b,c,a].
    InsertObject(ANewIndex, text, object);
  });
}

int32_t TStrings::IndexOf(const String& S) const {
  int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    // CompareStrings follows CaseSensitive, so with the default setting "ABC" and "abc" match.
    if (CompareStrings(Get(i), S) == 0) return i;
  }
  return -1;
}

int32_t TStrings::IndexOfObject(const TObject* AObject) const {
  int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    // Objects match by address only.
    if (GetObject(i) == AObject) return i;
  }
  return -1;
}

bool TStrings::Equals(const TStrings& AStrings) const {
  int32_t count = GetCount();
  if (count != AStrings.GetCount()) return false;
  for (int32_t i = 0; i < count; ++i) {
    // Exact comparison, whatever CaseSensitive says.
    if (Get(i) != AStrings.Get(i)) return false;
  }
  return true;
}

void TStrings::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TStrings*>(ASource);
  if (!source) {
    TPersistent::Assign(ASource);
    return;
  }
  // Without this return, the Clear below would empty the source before AddStrings could read it.
  if (source == this) return;
  WithUpdate([&] {
    Clear();
    FNameValueSeparator = source->FNameValueSeparator;
    FDelimiter = source->FDelimiter;
    FQuoteChar = source->FQuoteChar;
    FStrictDelimiter = source->FStrictDelimiter;
    FLineBreak = source->FLineBreak;
    // AddStrings opens its own bracket inside this one; brackets nest, so the whole assignment
    // fires one Changing and one Changed.
    AddStrings(*source);
  });
}

// --- name=value --------------------------------------------------------------

String TStrings::ExtractName(const String& S) const {
  size_t pos = S.find(FNameValueSeparator);
  // Only the first separator counts: "a=b=c" has the name "a", and "=x" has an empty name.
  return pos == String::npos ? String() : S.substr(0, pos);
}

String TStrings::Names(int32_t AIndex) const { return ExtractName(Get(AIndex)); }

int32_t TStrings::IndexOfName(const String& AName) const {
  int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    String entry = Get(i);
    size_t pos = entry.find(FNameValueSeparator);
    // A linear scan even in a sorted list, because the list is sorted by whole text and not by
    // name.
    if (pos != String::npos && CompareStrings(entry.substr(0, pos), AName) == 0) return i;
  }
  return -1;
}

String TStrings::Values(const String& AName) const {
  int32_t index = IndexOfName(AName);
  return index >= 0 ? ValueFromIndex(index) : String();
}

void TStrings::SetValues(const String& AName, const String& AValue) {
  int32_t index = IndexOfName(AName);
  if (AValue.empty()) {
    // An empty value for a name that is not there changes nothing.
    if (index >= 0) Delete(index);
  } else if (index < 0) {
    // One Add of the finished entry, so that a sorted list places it by its
    // final text.
    Add(AName + FNameValueSeparator + AValue);
  } else {
    // The entry is rebuilt from AName, so its spelling wins: with case-insensitive comparison,
    // SetValues("KEY", "2") on "key=1" gives "KEY=2".
    Put(index, AName + FNameValueSeparator + AValue);
  }
}

String TStrings::ValueFromIndex(int32_t AIndex) const {
  if (AIndex < 0) return String();
  String entry = Get(AIndex);
  size_t pos = entry.find(FNameValueSeparator);
  // The value runs to the end of the entry: "a=b=c" gives "b=c".
  return pos == String::npos ? String() : entry.substr(pos + 1);
}

void TStrings::SetValueFromIndex(int32_t AIndex, const String& AValue) {
  if (AValue.empty()) {
    if (AIndex >= 0) Delete(AIndex);
  } else if (AIndex < 0) {
    // The new entry has an empty name, e.g. "=v".
    Add(FNameValueSeparator + AValue);
  } else {
    // An entry without a separator has an empty name, so SetValueFromIndex on "abc" with "v" gives
    // "=v".
    Put(AIndex, Names(AIndex) + FNameValueSeparator + AValue);
  }
}

// --- Text --------------------------------------------------------------------

String TStrings::Text() const {
  int32_t count = GetCount();
  std::vector<String> lines;
  lines.reserve(static_cast<size_t>(count));
  size_t length = 0;
  // The lines are collected first so that each is fetched once and the result can be reserved at
  // its final length.
  for (int32_t i = 0; i < count; ++i) {
    lines.push_back(Get(i));
    length += lines.back().size() + FLineBreak.size();
  }
  String result;
  result.reserve(length);
  for (const String& line : lines) {
    result += line;
    // The last line gets a break too: ["a","b"] gives "a\r\nb\r\n".
    result += FLineBreak;
  }
  return result;
}

void TStrings::SetText(const String& AText) {
  WithUpdate([&] {
    Clear();
    size_t n = AText.size();
    size_t p = 0;
    if (FLineBreak == u"\r\n") {
      while (p < n) {
        size_t start = p;
        while (p < n && AText[p] != u'\r' && AText[p] != u'\n') ++p;
        Add(AText.substr(start, p - start));
        // A CR followed by an LF is one break; "a\r\rb" gives ["a","","b"], and "a\r\n" gives just
        // ["a"], since the loop ends at the end of the text.
        if (p < n && AText[p] == u'\r') ++p;
        if (p < n && AText[p] == u'\n') ++p;
      }
    } else if (FLineBreak.empty()) {
      // Without a line break the whole text is one entry, and an empty text gives none.
      if (n > 0) Add(AText);
    } else {
      while (p < n) {
        size_t next = AText.find(FLineBreak, p);
        if (next == String::npos) next = n;
        Add(AText.substr(p, next - p));
        // With the break "|", "a||b|" gives ["a","","b"]: the last break ends the loop with
        // nothing added.
        p = next == n ? n : next + FLineBreak.size();
      }
    }
  });
}

// --- Delimited text ----------------------------------------------------------

String TStrings::DelimitedTextWith(Char ADelimiter, Char AQuote) const {
  int32_t count = GetCount();
  // This is the only way an empty entry is quoted; ["a",""] gives "a,", which reads back as two
  // entries through the trailing-delimiter rule.
  if (count == 1 && Get(0).empty()) return String(2, AQuote);
  String result;
  for (int32_t i = 0; i < count; ++i) {
    String entry = Get(i);
    bool quote = std::any_of(entry.begin(), entry.end(), [&](Char c) {
      return c == AQuote || c == ADelimiter || (!FStrictDelimiter && IsBlank(c));
    });
    if (i > 0) result += ADelimiter;
    // QuotedStr doubles the quote character inside the entry.
    result += quote ? QuotedStr(entry, AQuote) : entry;
  }
  return result;
}

void TStrings::SetDelimitedTextWith(const String& AValue, Char ADelimiter, Char AQuote) {
  // Captured by the lambda, so the setting is read once for the whole parse.
  const bool strict = FStrictDelimiter;
  const size_t n = AValue.size();
  auto skipBlanks = [&](size_t& p) {
    if (!strict) {
      while (p < n && IsBlank(AValue[p])) ++p;
    }
  };
  WithUpdate([&] {
    Clear();
    size_t p = 0;
    skipBlanks(p);
    while (p < n) {
      if (AValue[p] == AQuote) {
        int32_t pos = static_cast<int32_t>(p) + 1;
        Add(ExtractQuotedStr(AValue, pos, AQuote));
        // Never step back: the entry consumed at least its opening quote.
        p = std::clamp(static_cast<size_t>(std::max(pos - 1, 0)), p + 1, n);
      } else {
        size_t start = p;
        while (p < n && (strict || !IsBlank(AValue[p])) && AValue[p] != ADelimiter) ++p;
        // Without StrictDelimiter a blank ends an entry as a delimiter does: "a b,c" gives
        // ["a","b","c"], while a strict parse of "a b" gives one entry.
        Add(AValue.substr(start, p - start));
      }
      skipBlanks(p);
      if (p < n && AValue[p] == ADelimiter) {
        // The check comes before the step past the delimiter, because once past it the loop ends
        // and no further entry would be added. "a,,b" yields the middle empty entry through the
        // branch above, which stops at once on the second comma.
        if (p + 1 == n) Add(String());
        ++p;
        skipBlanks(p);
      }
    }
  });
}

String TStrings::DelimitedText() const { return DelimitedTextWith(FDelimiter, FQuoteChar); }

void TStrings::SetDelimitedText(const String& AValue) {
  SetDelimitedTextWith(AValue, FDelimiter, FQuoteChar);
}

String TStrings::CommaText() const { return DelimitedTextWith(u',', u'"'); }

void TStrings::SetCommaText(const String& AValue) { SetDelimitedTextWith(AValue, u',', u'"'); }

// --- Comparison and updates --------------------------------------------------

int TStrings::CompareStrings(const String& S1, const String& S2) const {
  return CaseSensitive() ? CompareStr(S1, S2) : CompareText(S1, S2);
}

void TStrings::BeginUpdate() {
  // SetUpdateState(true) runs while the count is still 0, so a subclass reacting to it still sees
  // itself outside any bracket.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  if (FUpdateCount == 0) return;
  --FUpdateCount;
  // The count is 0 again before SetUpdateState(false) runs, for the same reason.
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool /*AUpdating*/) {}

// --- The base's storage defaults ---------------------------------------------

void TStrings::Put(int32_t AIndex, const String& S) {
  // The object is read before Delete, which would otherwise take it away, possibly deleting it in
  // a list that owns it.
  TObject* object = GetObject(AIndex);
  Delete(AIndex);
  InsertObject(AIndex, S, object);
}

TObject* TStrings::GetObject(int32_t /*AIndex*/) const { return nullptr; }

void TStrings::PutObject(int32_t /*AIndex*/, TObject* /*AObject*/) {}

// --- TStringList -------------------------------------------------------------

TStringList::~TStringList() {
  if (FOwnsObjects) {
    // Only objects still in the list are deleted; objects replaced or deleted earlier were already
    // handled by PutObject, Delete or Clear.
    for (TStringItem& item : FList) delete item.FObject;
  }
}

void TStringList::CheckIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= GetCount()) ListIndexError(AIndex);
}

void TStringList::CheckUnsorted() const {
  if (FSorted) throw EStringListError(u"Operation not allowed on sorted list");
}

void TStringList::Changed() {
  // Inside a bracket events are held back; SetUpdateState fires them once, when the outermost
  // bracket opens and closes.
  if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

void TStringList::SetUpdateState(bool AUpdating) {
  if (AUpdating) {
    Changing();
  } else {
    Changed();
  }
}

String TStringList::Get(int32_t AIndex) const { return StringRef(AIndex); }

void TStringList::Put(int32_t AIndex, const String& S) {
  CheckUnsorted();
  CheckIndex(AIndex);
  Changing();
  // Only the text changes; the object stays in its slot.
  FList[static_cast<size_t>(AIndex)].FString = S;
  Changed();
}

TObject* TStringList::GetObject(int32_t AIndex) const {
  CheckIndex(AIndex);
  return FList[static_cast<size_t>(AIndex)].FObject;
}

void TStringList::PutObject(int32_t AIndex, TObject* AObject) {
  CheckIndex(AIndex);
  Changing();
  TObject*& slot = FList[static_cast<size_t>(AIndex)].FObject;
  TObject* old = slot;
  slot = AObject;
  // Putting the same object back never deletes it, and the old object is deleted only after the
  // slot no longer points at it.
  if (FOwnsObjects && old != AObject) delete old;
  Changed();
}

int32_t TStringList::UpperBound(const String& S) const {
  int32_t low = 0;
  int32_t high = GetCount();
  while (low < high) {
    int32_t mid = low + (high - low) / 2;
    // "<= 0" steps past equal entries: in [a,b,b,c] the upper bound of b is 3.
    if (CompareStrings(FList[static_cast<size_t>(mid)].FString, S) <= 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

bool TStringList::Find(const String& S, int32_t& AIndex) const {
  int32_t count = GetCount();
  if (!FSorted) {
    for (int32_t i = 0; i < count; ++i) {
      if (CompareStrings(FList[static_cast<size_t>(i)].FString, S) == 0) {
        AIndex = i;
        return true;
      }
    }
    // Count is also where Add would put S in an unsorted list.
    AIndex = count;
    return false;
  }
  int32_t low = 0;
  int32_t high = count;
  while (low < high) {
    int32_t mid = low + (high - low) / 2;
    // "< 0" stops on the first equal entry: in [a,b,b,c], Find("b") gives 1.
    if (CompareStrings(FList[static_cast<size_t>(mid)].FString, S) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  AIndex = low;
  return low < count && CompareStrings(FList[static_cast<size_t>(low)].FString, S) == 0;
}

int32_t TStringList::IndexOf(const String& S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  int32_t index = -1;
  return Find(S, index) ? index : -1;
}

int32_t TStringList::Add(const String& S) { return AddObject(S, nullptr); }

int32_t TStringList::AddObject(const String& S, TObject* AObject) {
  int32_t index = GetCount();
  if (FSorted) {
    // When S is missing, Find has already set index to its insertion point; in an unsorted list
    // index stays at the count.
    if (Find(S, index)) {
      switch (FDuplicates) {
      case dupIgnore:
        return index;
      case dupError:
        throw EStringListError(u"String list does not allow duplicates");
      case dupAccept:
        // Find gave the first equal entry; dupAccept places the new one after the last.
        index = UpperBound(S);
        break;
      }
    }
  }
  // InsertItem skips CheckUnsorted, so sorted lists insert through here only.
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Insert(int32_t AIndex, const String& S) { InsertObject(AIndex, S, nullptr); }

void TStringList::InsertObject(int32_t AIndex, const String& S, TObject* AObject) {
  CheckUnsorted();
  // AIndex may equal the count, which appends.
  if (AIndex < 0 || AIndex > GetCount()) ListIndexError(AIndex);
  InsertItem(AIndex, S, AObject);
}

void TStringList::InsertItem(int32_t AIndex, const String& S, TObject* AObject) {
  Changing();
  FList.insert(FList.begin() + AIndex, TStringItem{S, AObject});
  Changed();
}

void TStringList::Delete(int32_t AIndex) {
  CheckIndex(AIndex);
  Changing();
  TObject* object = FList[static_cast<size_t>(AIndex)].FObject;
  FList.erase(FList.begin() + AIndex);
  // The entry is gone before its object: a destructor that looks at the list
  // sees it consistent.
  if (FOwnsObjects) delete object;
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list fires no events.
  if (FList.empty()) return;
  Changing();
  std::vector<TStringItem> old;
  // The list is empty before any object is deleted, so a destructor that looks at the list finds
  // it consistent.
  old.swap(FList);
  if (FOwnsObjects) {
    for (TStringItem& item : old) delete item.FObject;
  }
  Changed();
}

void TStringList::Exchange(int32_t AIndex1, int32_t AIndex2) {
  CheckUnsorted();
  CheckIndex(AIndex1);
  CheckIndex(AIndex2);
  Changing();
  // Whole items are swapped, so the objects travel with their texts and none is deleted.
  std::swap(FList[static_cast<size_t>(AIndex1)], FList[static_cast<size_t>(AIndex2)]);
  Changed();
}

void TStringList::Move(int32_t ACurIndex, int32_t ANewIndex) {
  CheckUnsorted();
  CheckIndex(ACurIndex);
  CheckIndex(ANewIndex);
  // Placed after the checks, so equal but bad indexes still raise.
  if (ACurIndex == ANewIndex) return;
  Changing();
  auto first = FList.begin();
  if (ACurIndex < ANewIndex) {
    // In [a,b,c,d], Move(1,3) rotates [1,4) at 2, giving [a,c,d,b]; Move(3,1) rotates [1,4) at 3,
    // giving [a,d,b,c].
    std::rotate(first + ACurIndex, first + ACurIndex + 1, first + ANewIndex + 1);
  } else {
    std::rotate(first + ANewIndex, first + ACurIndex, first + ACurIndex + 1);
  }
  Changed();
}

// Sorts a permutation of the indexes and then rearranges the entries once: the
// comparison reads the list by index while it runs, so the entries must stay
// where they are until it is done, and a comparison that raises leaves the
// list untouched.
template <class Compare> void TStringList::SortByIndex(Compare ACompare) {
  if (FSorted || FList.size() < 2) return;
  Changing();
  const size_t count = FList.size();
  std::vector<int32_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t A, int32_t B) { return ACompare(A, B) < 0; });
  // The comparison receives the list itself and may change it; the saved indexes would then be
  // stale.
  if (FList.size() != count) {
    throw EStringListError(u"String list changed while it was sorted");
  }
  std::vector<TStringItem> sorted;
  sorted.reserve(count);
  for (int32_t index : order) sorted.push_back(std::move(FList[static_cast<size_t>(index)]));
  FList.swap(sorted);
  Changed();
}

void TStringList::Sort() {
  SortByIndex([this](int32_t A, int32_t B) {
    return CompareStrings(FList[static_cast<size_t>(A)].FString, FList[static_cast<size_t>(B)].FString);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& ACompare) {
  if (!ACompare) throw EStringListError(u"No sort comparison given");
  SortByIndex([&](int32_t A, int32_t B) { return ACompare(*this, A, B); });
}

void TStringList::SetSorted(bool AValue) {
  if (FSorted == AValue) return;
  // Sort runs while FSorted is still false; setting FSorted first would make Sort return at once.
  if (AValue) Sort();
  FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
  if (FCaseSensitive == AValue) return;
  FCaseSensitive = AValue;
  if (FSorted) {
    // Clearing the flag makes SetSorted re-sort under the new comparison.
    FSorted = false;
    SetSorted(true);
  }
}

void TStringList::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TStringList*>(ASource);
  if (!source || source == this) {
    TStrings::Assign(ASource);
    return;
  }
  WithUpdate([&] {
    // The sorting settings go first and onto an empty list: the entries then
    // arrive in the source's order, which is already right for those settings.
    Clear();
    FSorted = source->FSorted;
    FDuplicates = source->FDuplicates;
    FCaseSensitive = source->FCaseSensitive;
    // The base Assign clears again (nothing is left), copies the text settings and adds through
    // AddObject, which places each entry by binary search in a sorted list.
    TStrings::Assign(ASource);
  });
}

} // namespace bw
