// String lists: ordered lists of texts, each with an optional object, that also
// read as name=value pairs, as lines of a text and as delimited text.
//
// TStrings is the abstract list: its storage is the small virtual core (Get, Put,
// GetObject, PutObject, GetCount, Insert, Delete, Clear) and everything else is
// written on top of that core, so a subclass that changes the core (or the name
// lookup) changes every operation built on it. TStringList is the concrete list
// with sorting, duplicate rules, change events and optional ownership of the
// objects it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/System.h"

namespace bw {

// What a sorted list does with a text it already holds.
enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStrings : public TPersistent {
public:
  TStrings() = default;
  ~TStrings() override = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // --- Entries ---------------------------------------------------------------
  // Indexes are 0-based; a bad index raises EStringListError
  // "List index out of bounds (%d)".
  int32_t Count() const { return GetCount(); }
  String Strings(int32_t AIndex) const { return Get(AIndex); }
  void SetStrings(int32_t AIndex, const String& S) { Put(AIndex, S); }
  String operator[](int32_t AIndex) const { return Get(AIndex); }
  TObject* Objects(int32_t AIndex) const { return GetObject(AIndex); }
  void SetObjects(int32_t AIndex, TObject* AObject) { PutObject(AIndex, AObject); }

  // Add returns the index the entry got (in a sorted list, its sorted place).
  virtual int32_t Add(const String& S);
  virtual int32_t AddObject(const String& S, TObject* AObject);
  void Append(const String& S) { Add(S); }
  // Adds "name=value" (with this list's separator); returns the list for chaining.
  TStrings& AddPair(const String& AName, const String& AValue);
  TStrings& AddPair(const String& AName, const String& AValue, TObject* AObject);
  // Adds every entry of AStrings with its object, inside one update.
  virtual void AddStrings(const TStrings& AStrings);
  virtual void Insert(int32_t AIndex, const String& S) = 0;
  virtual void InsertObject(int32_t AIndex, const String& S, TObject* AObject);
  virtual void Delete(int32_t AIndex) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int32_t AIndex1, int32_t AIndex2);
  // Moves the entry (with its object) so that it ends up at ANewIndex.
  virtual void Move(int32_t ACurIndex, int32_t ANewIndex);
  // First entry equal to S by CompareStrings; -1 when none.
  virtual int32_t IndexOf(const String& S) const;
  virtual int32_t IndexOfObject(const TObject* AObject) const;
  // Same count and the same texts in the same order, compared exactly; objects
  // are not compared.
  bool Equals(const TStrings& AStrings) const;

  // From another TStrings: takes over its texts, objects and the text settings
  // (separator, delimiter, quote character, strict delimiter, line break).
  // Assigning a list to itself changes nothing.
  void Assign(TPersistent* ASource) override;

  // --- name=value entries ------------------------------------------------------
  // A name is the text before the first separator; an entry without the
  // separator has an empty name and an empty value and never matches a name.
  Char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(Char AValue) { FNameValueSeparator = AValue; }
  virtual String Names(int32_t AIndex) const;
  // Value of the first entry named AName; empty when there is none.
  virtual String Values(const String& AName) const;
  // Replaces the value of the first entry named AName, or appends
  // "name=value" when there is none; an empty value deletes the entry.
  virtual void SetValues(const String& AName, const String& AValue);
  // Text after the first separator; empty for a negative index or an entry
  // without the separator.
  virtual String ValueFromIndex(int32_t AIndex) const;
  // Rewrites entry AIndex as its name, the separator and AValue; an empty value
  // deletes the entry, and a negative index appends a new entry.
  virtual void SetValueFromIndex(int32_t AIndex, const String& AValue);
  // First entry whose name equals AName by CompareStrings, scanning from the
  // top (also in a sorted list); -1 when none.
  virtual int32_t IndexOfName(const String& AName) const;

  // --- Text ------------------------------------------------------------------
  // Every entry followed by LineBreak (CR LF by default, on every platform);
  // an empty list gives an empty text.
  virtual String Text() const;
  // Replaces the entries with the lines of AText. With the default line break,
  // CR LF, a lone LF and a lone CR each end a line; with another line break,
  // only that text does. A break at the very end adds no empty entry.
  virtual void SetText(const String& AText);
  const String& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const String& AValue) { FLineBreak = AValue; }

  // --- Delimited text --------------------------------------------------------
  // Writing: entries joined by the delimiter; an entry is quoted (the quote
  // character doubled inside) when it holds the quote character, the delimiter
  // or, unless StrictDelimiter, a character with a code up to 32. Empty entries
  // are written as nothing, except that a list of one empty entry gives two
  // quote characters, so that it reads back as one entry.
  // Reading: the list is cleared; entries end at the delimiter and, unless
  // StrictDelimiter, also at blanks (codes up to 32), which are skipped around
  // entries; a quoted entry has its doubled quotes undoubled; a delimiter at the
  // very end adds an empty entry.
  Char Delimiter() const { return FDelimiter; }
  void SetDelimiter(Char AValue) { FDelimiter = AValue; }
  Char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(Char AValue) { FQuoteChar = AValue; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool AValue) { FStrictDelimiter = AValue; }
  String DelimitedText() const;
  void SetDelimitedText(const String& AValue);
  // As DelimitedText with ',' and '"' whatever Delimiter and QuoteChar say;
  // StrictDelimiter still applies.
  String CommaText() const;
  void SetCommaText(const String& AValue);

  // --- Comparison ------------------------------------------------------------
  // The plain list ignores ASCII case; TStringList makes it a setting.
  virtual bool CaseSensitive() const { return false; }
  // CompareStr or CompareText, as CaseSensitive says: <0, 0 or >0.
  virtual int CompareStrings(const String& S1, const String& S2) const;

  // --- Updates ---------------------------------------------------------------
  // Brackets nest; SetUpdateState(true) runs when the first bracket opens and
  // SetUpdateState(false) when the last one closes. An EndUpdate without a
  // matching BeginUpdate is ignored.
  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }

protected:
  virtual String Get(int32_t AIndex) const = 0;
  // The base replaces the entry by deleting it and inserting the new text
  // with the old object.
  virtual void Put(int32_t AIndex, const String& S);
  // The base keeps no objects: GetObject gives null and PutObject does nothing.
  virtual TObject* GetObject(int32_t AIndex) const;
  virtual void PutObject(int32_t AIndex, TObject* AObject);
  virtual int32_t GetCount() const = 0;
  virtual void SetUpdateState(bool AUpdating);

  // Text before the first name-value separator; empty when there is none.
  String ExtractName(const String& S) const;
  [[noreturn]] static void ListIndexError(int32_t AIndex);

  // Runs AAction inside BeginUpdate/EndUpdate; the bracket closes also when
  // AAction raises.
  template <class F> void WithUpdate(F&& AAction) {
    BeginUpdate();
    try {
      AAction();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

private:
  String DelimitedTextWith(Char ADelimiter, Char AQuote) const;
  void SetDelimitedTextWith(const String& AValue, Char ADelimiter, Char AQuote);

  Char FNameValueSeparator = u'=';
  Char FDelimiter = u',';
  Char FQuoteChar = u'"';
  bool FStrictDelimiter = false;
  String FLineBreak = u"\r\n";
  int32_t FUpdateCount = 0;
};

class TStringList : public TStrings {
public:
  // Compares the entries at two indexes of the list: <0, 0 or >0. It must give
  // the same answer for the same pair every time it is asked.
  using TStringListSortCompare = std::function<int(TStringList& AList, int32_t AIndex1, int32_t AIndex2)>;

  TStringList() = default;
  // With AOwnsObjects the list deletes the objects of entries it deletes or
  // clears, objects that SetObjects replaces, and all its objects when it is
  // destroyed.
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TStringList() override;

  // In a sorted list Add and AddObject put the entry at its sorted place, after
  // any equal entries; an equal entry already there makes dupIgnore return its
  // index without adding and dupError raise EStringListError
  // "String list does not allow duplicates". Unsorted lists accept duplicates.
  int32_t Add(const String& S) override;
  int32_t AddObject(const String& S, TObject* AObject) override;
  // Insert, InsertObject, SetStrings, Exchange and Move raise EStringListError
  // "Operation not allowed on sorted list" in a sorted list: each would break
  // the order that Find relies on.
  void Insert(int32_t AIndex, const String& S) override;
  void InsertObject(int32_t AIndex, const String& S, TObject* AObject) override;
  void Delete(int32_t AIndex) override;
  void Clear() override;
  void Exchange(int32_t AIndex1, int32_t AIndex2) override;
  void Move(int32_t ACurIndex, int32_t ANewIndex) override;
  // In a sorted list a binary search (the first of equal entries).
  int32_t IndexOf(const String& S) const override;
  // Binary search of a sorted list: true when S is there, with AIndex the first
  // equal entry; false with AIndex the place where S would be inserted. In an
  // unsorted list a scan from the top: AIndex is Count when S is missing.
  bool Find(const String& S, int32_t& AIndex) const;
  // The text of entry AIndex without a copy, for scans over many entries; the
  // reference is valid until the list changes. A bad index raises as Strings does.
  // Here in the header: header lookups call it for every line they pass.
  const String& StringRef(int32_t AIndex) const {
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FList.size()) ListIndexError(AIndex);
    return FList[static_cast<size_t>(AIndex)].FString;
  }
  // Sort orders by CompareStrings, CustomSort by ACompare; both keep equal
  // entries in their current order (std::stable_sort, O(n log n)) and do
  // nothing in a list that is already Sorted.
  virtual void Sort();
  virtual void CustomSort(const TStringListSortCompare& ACompare);

  // From another TStringList the sorting settings (Sorted, Duplicates,
  // CaseSensitive) come along too; OwnsObjects is never copied, and the objects
  // are shared with the source, not copied.
  void Assign(TPersistent* ASource) override;

  bool Sorted() const { return FSorted; }
  // Setting it sorts the list.
  void SetSorted(bool AValue);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
  bool CaseSensitive() const override { return FCaseSensitive; }
  // Re-sorts a sorted list with the new comparison.
  void SetCaseSensitive(bool AValue);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  // OnChanging fires before and OnChange after each change, but only outside
  // update brackets; closing the outermost bracket fires OnChange once (and
  // opening it OnChanging once).
  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent AValue) { FOnChange = std::move(AValue); }
  const TNotifyEvent& OnChanging() const { return FOnChanging; }
  void SetOnChanging(TNotifyEvent AValue) { FOnChanging = std::move(AValue); }

protected:
  String Get(int32_t AIndex) const override;
  void Put(int32_t AIndex, const String& S) override;
  TObject* GetObject(int32_t AIndex) const override;
  void PutObject(int32_t AIndex, TObject* AObject) override;
  int32_t GetCount() const override { return static_cast<int32_t>(FList.size()); }
  void SetUpdateState(bool AUpdating) override;
  virtual void Changed();
  virtual void Changing();

private:
  struct TStringItem {
    String FString;
    TObject* FObject = nullptr;
  };

  void CheckIndex(int32_t AIndex) const;
  void CheckUnsorted() const;
  void InsertItem(int32_t AIndex, const String& S, TObject* AObject);
  // Index of the first entry that sorts after S.
  int32_t UpperBound(const String& S) const;
  template <class Compare> void SortByIndex(Compare ACompare);

  std::vector<TStringItem> FList;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  TDuplicates FDuplicates = dupIgnore;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChanging;
};

} // namespace bw
