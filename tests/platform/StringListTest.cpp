// String lists: name=value entries, text with its line breaks, delimited and
// comma text in both directions, sorting and duplicates, owned objects, update
// brackets with their events, index errors, and the base class's operations
// built on a minimal storage core.
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace bw {
namespace {

using Entries = std::vector<String>;

// Copies the entries through the index operator into a vector, so that a whole list can be checked
// in one EXPECT_EQ and printed in full on failure; it takes any TStrings, including the bare
// TVectorStrings below.
Entries EntriesOf(const TStrings& AList) {
  Entries result;
  for (int32_t i = 0; i < AList.Count(); ++i) result.push_back(AList[i]);
  return result;
}

// Clears first, so each call replaces the content instead of appending to it; entries go in
// through Add, so on a sorted list they land in sort order rather than in the order given.
void Fill(TStrings& AList, const Entries& AEntries) {
  AList.Clear();
  for (const String& s : AEntries) AList.Add(s);
}

// Runs the action and returns the message of an exception of type E; if nothing is raised it
// returns a marker text that no expected message equals, so the expectation fails visibly, while
// any other exception type passes out to the test.
template <class E, class F> String MessageOf(F AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  return u"<no exception>";
}

// Counts how many of its kind were destroyed.
class TCounted : public TObject {
public:
  // The counter is held by reference, so it must outlive every object that reports into it.
  explicit TCounted(int& ADestroyed) : FDestroyed(ADestroyed) {}
  // Each destruction adds one, which lets the tests count how many objects an owning list deleted.
  ~TCounted() override { ++FDestroyed; }

private:
  int& FDestroyed;
};

// The smallest possible TStrings: only the abstract core, so that every other
// operation runs on the base's own implementation.
class TVectorStrings : public TStrings {
public:
  void Insert(int32_t AIndex, const String& S) override {
    // Count itself is accepted, which appends; anything outside 0..Count raises before the vector
    // is touched.
    if (AIndex < 0 || AIndex > GetCount()) ListIndexError(AIndex);
    FItems.insert(FItems.begin() + AIndex, S);
  }
  void Delete(int32_t AIndex) override {
    // Get is called only for its range check, so a bad index raises before erase could run on it.
    Get(AIndex);
    FItems.erase(FItems.begin() + AIndex);
  }
  void Clear() override { FItems.clear(); }

protected:
  String Get(int32_t AIndex) const override {
    if (AIndex < 0 || AIndex >= GetCount()) ListIndexError(AIndex);
    return FItems[static_cast<size_t>(AIndex)];
  }
  int32_t GetCount() const override { return static_cast<int32_t>(FItems.size()); }

private:
  Entries FItems;
};

// --- name=value --------------------------------------------------------------

class StringListNameValueTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The entries cover a plain pair, an entry with no separator, one with an empty name, a value
    // holding a second '=', and "host", which equals "Host" when case is ignored.
    Fill(List, {u"Host=example.com", u"Accept=*/*", u"novalue", u"=empty-name", u"Key=a=b", u"host=second"});
  }
  TStringList List;
};

TEST_F(StringListNameValueTest, NamesAndValuesSplitAtTheFirstSeparator) {
  // Entries 2 and 3 both yield an empty name: one has no separator at all, the other starts with
  // it.
  EXPECT_EQ(
      (Entries{u"Host", u"Accept", u"", u"", u"Key", u"host"}),
      (Entries{List.Names(0), List.Names(1), List.Names(2), List.Names(3), List.Names(4), List.Names(5)}));
  EXPECT_EQ(List.ValueFromIndex(0), u"example.com");
  EXPECT_EQ(List.ValueFromIndex(2), u""); // no separator: no value
  EXPECT_EQ(List.ValueFromIndex(3), u"empty-name");
  EXPECT_EQ(List.ValueFromIndex(4), u"a=b"); // later separators belong to the value
  // An index of -1 gives an empty value instead of raising, unlike the out-of-range index 3 in the
  // index-error cases.
  EXPECT_EQ(List.ValueFromIndex(-1), u"");
  EXPECT_EQ(List.Values(u"Key"), u"a=b");
  EXPECT_EQ(List.Values(u"missing"), u"");
}

TEST_F(StringListNameValueTest, IndexOfNameFollowsCaseSensitivity) {
  // Case is ignored by default, so the scan stops at "Host" at index 0 and never reaches "host" at
  // index 5.
  EXPECT_EQ(List.IndexOfName(u"HOST"), 0);
  EXPECT_EQ(List.Values(u"HOST"), u"example.com");
  EXPECT_EQ(List.IndexOfName(u"novalue"), -1); // an entry without separator has no name
  // The empty name matches the entry whose separator is its first character.
  EXPECT_EQ(List.IndexOfName(u""), 3);
  List.SetCaseSensitive(true);
  // Once case counts, "host" no longer matches "Host" at 0 and the scan goes on to index 5.
  EXPECT_EQ(List.IndexOfName(u"host"), 5);
  EXPECT_EQ(List.IndexOfName(u"HOST"), -1);
  EXPECT_EQ(List.Values(u"host"), u"second");
}

TEST_F(StringListNameValueTest, SettingValuesReplacesAppendsAndDeletes) {
  List.SetValues(u"ACCEPT", u"text/html"); // the entry is rewritten with the name as given
  EXPECT_EQ(List[1], u"ACCEPT=text/html");
  List.SetValues(u"New", u"1");
  EXPECT_EQ(List[List.Count() - 1], u"New=1");
  List.SetValues(u"host", u""); // only the first entry of that name goes
  // After the first "Host" entry is deleted, "host=second" moves from index 5 to 4, and the
  // case-insensitive lookup of "Host" finds it there.
  EXPECT_EQ(List.IndexOfName(u"Host"), 4);
  EXPECT_EQ(List.Values(u"host"), u"second");
  int32_t count = List.Count();
  // An empty value for a name that is not present neither adds nor deletes anything.
  List.SetValues(u"absent", u"");
  EXPECT_EQ(List.Count(), count);
}

TEST_F(StringListNameValueTest, SetValueFromIndexKeepsTheName) {
  List.SetValueFromIndex(0, u"other.org");
  EXPECT_EQ(List[0], u"Host=other.org");
  List.SetValueFromIndex(1, u"v");
  EXPECT_EQ(List[1], u"Accept=v");
  List.SetValueFromIndex(2, u"x"); // an entry without name gets an empty one
  EXPECT_EQ(List[2], u"=x");
  // Index -1 appends a new entry with an empty name.
  List.SetValueFromIndex(-1, u"z");
  EXPECT_EQ(List[List.Count() - 1], u"=z");
  // An empty value deletes the entry, so "Accept=v" moves up to index 0.
  List.SetValueFromIndex(0, u"");
  EXPECT_EQ(List[0], u"Accept=v");
}

TEST(StringListNameValue, OtherSeparatorAddPairAndSortedLookup) {
  TStringList list;
  list.SetNameValueSeparator(u':');
  // AddPair returns the list, so calls chain; with ':' as separator the '=' in "x=y" is plain
  // value text.
  list.AddPair(u"a", u"1").AddPair(u"b", u"x=y");
  EXPECT_EQ(EntriesOf(list), (Entries{u"a:1", u"b:x=y"}));
  EXPECT_EQ(list.Values(u"b"), u"x=y");
  EXPECT_EQ(list.Names(1), u"b");

  // A sorted list still finds names by scanning: the order is by whole entry.
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.Add(u"b=1");
  sorted.Add(u"a=2");
  sorted.Add(u"a-b=3");
  // '-' sorts before '=', so "a-b=3" comes ahead of "a=2" even though the name "a" is shorter.
  EXPECT_EQ(EntriesOf(sorted), (Entries{u"a-b=3", u"a=2", u"b=1"}));
  EXPECT_EQ(sorted.IndexOfName(u"a"), 1);
  sorted.SetValues(u"c", u"4"); // a new name goes to its sorted place
  // "c=4" sorts after "b=1", the last of the three, so it lands at index 3.
  EXPECT_EQ(sorted.IndexOf(u"c=4"), 3);
  EXPECT_THROW(sorted.SetValues(u"a", u"9"), EStringListError); // rewriting in place is not allowed
}

// --- Text --------------------------------------------------------------------

TEST(StringListText, TextEndsEveryEntryWithCrLf) {
  TStringList list;
  EXPECT_EQ(list.Text(), u"");
  Fill(list, {u"a", u"", u"b"});
  // The last entry gets its line break as well, and an empty entry contributes only its break.
  EXPECT_EQ(list.Text(), u"a\r\n\r\nb\r\n");
  Fill(list, {u""});
  // A single empty entry gives a lone CRLF, which keeps it apart from the empty list's empty text.
  EXPECT_EQ(list.Text(), u"\r\n");
}

TEST(StringListText, SetTextSplitsOnEveryKindOfLineBreak) {
  struct Case {
    const char16_t* Text;
    Entries Expected;
  };
  const Case cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\nb", {u"a", u"b"}},
      {u"a\rb", {u"a", u"b"}},
      {u"a\r\n", {u"a"}},          // a final break adds nothing
      {u"a\r\n\r\n", {u"a", u""}}, // but an empty last line is kept
      {u"\r\n", {u""}},
      {u"\n\n", {u"", u""}},
      {u"a\n\rb", {u"a", u"", u"b"}}, // LF CR is two breaks
      {u"a\r\r\nb", {u"a", u"", u"b"}},
      {u"x\r\ny\nz\rw", {u"x", u"y", u"z", u"w"}},
      {u" padded \t", {u" padded \t"}}, // lines are not trimmed
  };
  TStringList list;
  // The list starts non-empty, so every case also checks that SetText replaces the content, down
  // to the empty text leaving no entries.
  list.Add(u"old");
  for (const Case& c : cases) {
    list.SetText(c.Text);
    // Utf8 turns the case text into something gtest can print next to a failure.
    EXPECT_EQ(EntriesOf(list), c.Expected) << Utf8(c.Text);
  }
}

TEST(StringListText, OtherLineBreakIsUsedBothWays) {
  TStringList list;
  // The custom break is used for writing and is the only break recognised on reading.
  list.SetLineBreak(u"\n");
  Fill(list, {u"a", u"b"});
  EXPECT_EQ(list.Text(), u"a\nb\n");
  list.SetText(u"a\r\nb\n");
  // The CR before the first LF is no longer a break, so it stays as text at the end of "a".
  EXPECT_EQ(EntriesOf(list), (Entries{u"a\r", u"b"}));
}

// --- Delimited text ----------------------------------------------------------

TEST(StringListDelimited, WritingQuotesWhatWouldNotReadBack) {
  struct Case {
    Entries List;
    const char16_t* Comma;
    const char16_t* Strict;
  };
  // Blanks force quotes only in loose mode, where reading splits at them; in strict mode only the
  // delimiter, the quote character or a lone empty entry need quoting, and embedded quotes are
  // doubled in both modes.
  const Case cases[] = {
      {{}, u"", u""},
      {{u""}, u"\"\"", u"\"\""}, // a single empty entry must still read back
      {{u"a", u"b"}, u"a,b", u"a,b"},
      {{u"a", u"", u"b"}, u"a,,b", u"a,,b"},
      {{u"", u""}, u",", u","},
      {{u"a b"}, u"\"a b\"", u"a b"},
      {{u"tab\there"}, u"\"tab\there\"", u"tab\there"},
      {{u" lead"}, u"\" lead\"", u" lead"},
      {{u"a,b", u"c"}, u"\"a,b\",c", u"\"a,b\",c"},
      {{u"say \"hi\""}, u"\"say \"\"hi\"\"\"", u"\"say \"\"hi\"\"\""},
      {{u"x=1", u"y=2"}, u"x=1,y=2", u"x=1,y=2"},
  };
  TStringList list;
  for (const Case& c : cases) {
    Fill(list, c.List);
    list.SetStrictDelimiter(false);
    EXPECT_EQ(list.CommaText(), c.Comma);
    // With the default comma and double quote, DelimitedText writes exactly what CommaText writes.
    EXPECT_EQ(list.DelimitedText(), c.Comma);
    list.SetStrictDelimiter(true);
    EXPECT_EQ(list.CommaText(), c.Strict);
  }
}

TEST(StringListDelimited, ReadingSplitsAtDelimitersAndBlanks) {
  struct Case {
    const char16_t* Text;
    Entries Loose;
    Entries Strict;
  };
  // Loose reading drops blanks around entries and also splits at them, so blank-only text reads as
  // no entries; strict reading keeps every blank as text, and a trailing delimiter adds an empty
  // last entry in both modes.
  const Case cases[] = {
      {u"", {}, {}},
      {u"a,b,c", {u"a", u"b", u"c"}, {u"a", u"b", u"c"}},
      {u" a , b ", {u"a", u"b"}, {u" a ", u" b "}},
      {u"a b", {u"a", u"b"}, {u"a b"}},
      {u"a,,b", {u"a", u"", u"b"}, {u"a", u"", u"b"}},
      {u"a,", {u"a", u""}, {u"a", u""}},
      {u",", {u"", u""}, {u"", u""}},
      {u",a", {u"", u"a"}, {u"", u"a"}},
      {u"\"\"", {u""}, {u""}},
      {u"\"a b\",c", {u"a b", u"c"}, {u"a b", u"c"}},
      // Strict: the blank after the closing quote starts an entry of its own.
      {u"\"a,b\" , c", {u"a,b", u"c"}, {u"a,b", u" ", u" c"}},
      {u"\"a\"\"b\"", {u"a\"b"}, {u"a\"b"}},
      // Text after a closing quote starts a new entry.
      {u"\"ab\"cd,e", {u"ab", u"cd", u"e"}, {u"ab", u"cd", u"e"}},
      {u"\"unterminated, x", {u"unterminated, x"}, {u"unterminated, x"}},
      {u"  ", {}, {u"  "}},
  };
  TStringList list;
  for (const Case& c : cases) {
    list.SetStrictDelimiter(false);
    list.SetCommaText(c.Text);
    EXPECT_EQ(EntriesOf(list), c.Loose) << "loose: " << Utf8(c.Text);
    list.SetStrictDelimiter(true);
    // The same text is read again in strict mode; SetCommaText replaces the loose result, it does
    // not add to it.
    list.SetCommaText(c.Text);
    EXPECT_EQ(EntriesOf(list), c.Strict) << "strict: " << Utf8(c.Text);
  }
}

TEST(StringListDelimited, OwnDelimiterAndQuoteApplyOnlyToDelimitedText) {
  TStringList list;
  list.SetDelimiter(u';');
  list.SetQuoteChar(u'\'');
  Fill(list, {u"a;b", u"it's", u"c,d"});
  // "a;b" is quoted because ';' is now the delimiter, "it's" is quoted with its quote doubled, and
  // "c,d" needs no quotes because ',' is ordinary text here.
  EXPECT_EQ(list.DelimitedText(), u"'a;b';'it''s';c,d");
  // CommaText keeps using ',' and '"' whatever the list's own delimiter and quote character are,
  // so the quoting is the other way round.
  EXPECT_EQ(list.CommaText(), u"a;b,it's,\"c,d\"");
  // The blanks around ';' are dropped in the default loose mode, and the ',' inside "z,w" does not
  // split.
  list.SetDelimitedText(u"'x;y' ; z,w");
  EXPECT_EQ(EntriesOf(list), (Entries{u"x;y", u"z,w"}));
}

TEST(StringListDelimited, TextReadsBackUnchanged) {
  // The lists hold the cases that need quoting to survive: a lone empty entry, quote characters,
  // surrounding blanks, a tab, an embedded CRLF and delimiters.
  const Entries lists[] = {
      {u""}, {u"", u"a", u""}, {u"\"", u"\"\"", u"a\"b"}, {u" x ", u"\ty", u"z\r\n"}, {u",", u",,", u"a,b c"},
  };
  TStringList list;
  TStringList copy;
  for (bool strict : {false, true}) {
    list.SetStrictDelimiter(strict);
    copy.SetStrictDelimiter(strict);
    for (const Entries& entries : lists) {
      Fill(list, entries);
      // The copy reads back exactly what the list wrote, under the same strictness on both sides.
      copy.SetCommaText(list.CommaText());
      EXPECT_EQ(EntriesOf(copy), entries) << Utf8(list.CommaText()) << (strict ? " strict" : "");
    }
  }
}

// --- Sorting and duplicates --------------------------------------------------

TEST(StringListSort, SortedListKeepsOrderAndAppliesDuplicateRules) {
  TStringList list;
  Fill(list, {u"b", u"C", u"a"});
  list.SetSorted(true);
  // Turning sorting on reorders the existing entries, ignoring case, so "C" follows "b".
  EXPECT_EQ(EntriesOf(list), (Entries{u"a", u"b", u"C"}));
  // "b" is a prefix of "B2" when case is ignored, so "B2" goes right after it, at index 2.
  EXPECT_EQ(list.Add(u"B2"), 2);
  EXPECT_EQ(list.Add(u"c"), 3); // dupIgnore: the index of the equal entry, nothing added
  EXPECT_EQ(list.Count(), 4);
  list.SetDuplicates(dupError);
  // Under dupError, "A" equals "a" when case is ignored, so Add raises and the count stays at 4.
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Add(u"A"); }), u"String list does not allow duplicates");
  EXPECT_EQ(list.Count(), 4);

  int32_t index = -1;
  EXPECT_TRUE(list.Find(u"B2", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find(u"bb", index));
  EXPECT_EQ(index, 3); // where it would go: after "B2", since '2' sorts before 'B'
  EXPECT_FALSE(list.Find(u"zzz", index));
  // A missing text that sorts after everything reports Count, 4, as its insertion point.
  EXPECT_EQ(index, 4);
  EXPECT_EQ(list.IndexOf(u"c"), 3);
  EXPECT_EQ(list.IndexOf(u"d"), -1);
}

TEST(StringListSort, AcceptedDuplicatesFollowTheirEqualsInAddingOrder) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  // The objects live on the stack; the list is built without ownership, so it never deletes them.
  TObject first, second, third;
  list.AddObject(u"k", &first);
  list.AddObject(u"z", nullptr);
  list.AddObject(u"K", &second);
  list.AddObject(u"a", nullptr);
  list.AddObject(u"k", &third);
  // "k", "K" and "k" compare equal ignoring case and stay in the order they were added; the
  // objects show which entry is which.
  EXPECT_EQ(EntriesOf(list), (Entries{u"a", u"k", u"K", u"k", u"z"}));
  EXPECT_EQ(list.Objects(1), &first);
  EXPECT_EQ(list.Objects(2), &second);
  EXPECT_EQ(list.Objects(3), &third);
  int32_t index = -1;
  EXPECT_TRUE(list.Find(u"K", index));
  EXPECT_EQ(index, 1); // the first of the equal entries
}

TEST(StringListSort, ChangingCaseSensitivityResorts) {
  TStringList list;
  Fill(list, {u"b", u"B", u"a", u"A"});
  list.SetSorted(true);
  EXPECT_EQ(EntriesOf(list), (Entries{u"a", u"A", u"b", u"B"})); // equal keys keep their order
  list.SetCaseSensitive(true);
  // Under the case-sensitive comparison the upper-case entries come first here.
  EXPECT_EQ(EntriesOf(list), (Entries{u"A", u"B", u"a", u"b"}));
  EXPECT_EQ(list.Add(u"c"), 4);
  // "C" goes after "B" at index 2, which pushes "c" from 4 to 5.
  EXPECT_EQ(list.Add(u"C"), 2);
  EXPECT_EQ(list.IndexOf(u"c"), 5);

  TStringList plain;
  Fill(plain, {u"x", u"X"});
  // An unsorted list scans from the start, so ignoring case "X" first matches "x" at index 0.
  EXPECT_EQ(plain.IndexOf(u"X"), 0);
  plain.SetCaseSensitive(true);
  EXPECT_EQ(plain.IndexOf(u"X"), 1);
  int32_t index = -1;
  EXPECT_FALSE(plain.Find(u"y", index)); // an unsorted list is scanned
  // On a miss, the scan leaves the index at Count, 2.
  EXPECT_EQ(index, 2);
}

TEST(StringListSort, SortedListRefusesPositionalChanges) {
  TStringList list;
  Fill(list, {u"a", u"b"});
  list.SetSorted(true);
  const String message = u"Operation not allowed on sorted list";
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Insert(0, u"c"); }), message);
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.InsertObject(0, u"c", nullptr); }), message);
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.SetStrings(0, u"c"); }), message);
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Exchange(0, 1); }), message);
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Move(0, 1); }), message);
  // Each refused call left the entries as they were.
  EXPECT_EQ(EntriesOf(list), (Entries{u"a", u"b"}));
  list.SetSorted(false);
  // Turning sorting off keeps the current order and allows positional changes again.
  list.Insert(0, u"c");
  EXPECT_EQ(EntriesOf(list), (Entries{u"c", u"a", u"b"}));
}

TEST(StringListSort, CustomSortIsStableAndSeesTheList) {
  TStringList list;
  Fill(list, {u"b=1", u"a=1", u"b=2", u"c=0", u"a=2"});
  list.CustomSort(
      [](TStringList& AList, int32_t A, int32_t B) { return CompareText(AList.Names(A), AList.Names(B)); });
  // The order is stable: "a=1" stays ahead of "a=2" and "b=1" ahead of "b=2", as they were in the
  // input.
  EXPECT_EQ(EntriesOf(list), (Entries{u"a=1", u"a=2", u"b=1", u"b=2", u"c=0"}));
  // A raising comparison leaves the list as it was.
  Fill(list, {u"b", u"a"});
  // The comparison raises on its first call, and the exception passes out of CustomSort to the
  // test.
  EXPECT_THROW(list.CustomSort([](TStringList&, int32_t, int32_t) -> int { throw EAbort(u"stop"); }), EAbort);
  EXPECT_EQ(EntriesOf(list), (Entries{u"b", u"a"}));
}

TEST(StringListSort, LargeListSortsAndFindsEveryEntry) {
  // A fixed seed makes the 20000 values the same on every run.
  std::mt19937 random(7);
  TStringList list;
  list.BeginUpdate();
  for (int i = 0; i < 20000; ++i) list.Add(IntToStr(static_cast<int64_t>(random() % 100000)));
  list.EndUpdate();
  // Duplicates are accepted before sorting is turned on, so the list may keep the repeated values
  // that 20000 draws from 100000 produce.
  list.SetDuplicates(dupAccept);
  list.SetSorted(true);
  // Neighbours are checked with CompareText, the same case-insensitive order the list sorts by.
  for (int32_t i = 1; i < list.Count(); ++i) ASSERT_LE(CompareText(list[i - 1], list[i]), 0);
  for (int32_t i = 0; i < list.Count(); i += 97) {
    int32_t index = -1;
    ASSERT_TRUE(list.Find(list[i], index));
    EXPECT_EQ(list[index], list[i]);
    // Find must return the first of a run of equal entries, so the entry before it must differ.
    EXPECT_TRUE(index == 0 || list[index - 1] != list[i]);
  }
}

// --- Objects -----------------------------------------------------------------

TEST(StringListObjects, ObjectsTravelWithTheirEntries) {
  int destroyed = 0;
  TCounted a(destroyed), b(destroyed);
  TStringList list;
  list.AddObject(u"a", &a);
  list.Add(u"none");
  // Inserting at 0 shifts "a" to index 1.
  list.InsertObject(0, u"b", &b);
  EXPECT_EQ(list.IndexOfObject(&a), 1);
  EXPECT_EQ(list.Objects(2), nullptr);
  list.Exchange(0, 2);
  // Trace: b, a, none; the exchange gives none, a, b; moving index 1 to 0 gives a, none, b.
  list.Move(1, 0);
  EXPECT_EQ(EntriesOf(list), (Entries{u"a", u"none", u"b"}));
  EXPECT_EQ(list.Objects(0), &a);
  EXPECT_EQ(list.Objects(2), &b);
  list.Clear();
  EXPECT_EQ(destroyed, 0); // a list that does not own its objects leaves them alone
}

TEST(StringListObjects, OwningListDeletesWhatItDropsAndNothingElse) {
  int destroyed = 0;
  {
    TStringList list(true);
    EXPECT_TRUE(list.OwnsObjects());
    // Five heap objects, each of which the owning list is expected to delete exactly once.
    for (const char16_t* s : {u"a", u"b", u"c", u"d", u"e"}) list.AddObject(s, new TCounted(destroyed));
    list.Move(0, 4);
    list.Exchange(0, 1);
    // Moving and exchanging only reorder entries; nothing is destroyed.
    EXPECT_EQ(destroyed, 0);
    list.Delete(0);
    EXPECT_EQ(destroyed, 1);
    TObject* same = list.Objects(0);
    // Setting the pointer the entry already holds must not delete it.
    list.SetObjects(0, same);
    EXPECT_EQ(destroyed, 1);
    list.SetObjects(0, new TCounted(destroyed));
    // Replacing the object deletes the previous one: 1 + 1 = 2.
    EXPECT_EQ(destroyed, 2);
    list.SetStrings(0, u"renamed"); // a new text keeps the object
    EXPECT_EQ(destroyed, 2);
    list.Clear();
    // Clearing deletes the four objects still held: 2 + 4 = 6.
    EXPECT_EQ(destroyed, 6);
    list.AddObject(u"x", new TCounted(destroyed));
    list.AddObject(u"y", new TCounted(destroyed));
  }
  // Destroying the list deletes the objects of "x" and "y": 6 + 2 = 8.
  EXPECT_EQ(destroyed, 8);
}

// --- Updates and events ------------------------------------------------------

class StringListEventTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The handler also checks that the list passes itself as the sender.
    List.SetOnChange([this](TObject* ASender) {
      EXPECT_EQ(ASender, &List);
      ++Changes;
    });
    List.SetOnChanging([this](TObject*) { ++Changings; });
  }
  TStringList List;
  int Changes = 0;
  int Changings = 0;
};

TEST_F(StringListEventTest, EachChangeFiresOutsideUpdates) {
  List.Add(u"a");
  List.SetStrings(0, u"b");
  List.SetObjects(0, nullptr);
  List.Delete(0);
  // Add, SetStrings, SetObjects and Delete each fire one OnChanging and one OnChange.
  EXPECT_EQ(Changes, 4);
  EXPECT_EQ(Changings, 4);
  List.Clear(); // nothing to clear: no change
  EXPECT_EQ(Changes, 4);
}

TEST_F(StringListEventTest, NestedUpdatesFireOnceWhenTheLastCloses) {
  List.BeginUpdate();
  List.BeginUpdate();
  // UpdateCount reports the nesting depth of the brackets.
  EXPECT_EQ(List.UpdateCount(), 2);
  List.Add(u"a");
  List.Add(u"b");
  List.EndUpdate();
  EXPECT_EQ(Changes, 0);
  List.EndUpdate();
  EXPECT_EQ(List.UpdateCount(), 0);
  // Both adds are reported as a single change once the depth returns to zero.
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Changings, 1);
  List.EndUpdate(); // unmatched: ignored
  EXPECT_EQ(List.UpdateCount(), 0);
  EXPECT_EQ(Changes, 1);
}

TEST_F(StringListEventTest, BulkOperationsFireOnce) {
  List.SetText(u"a\r\nb\r\nc");
  EXPECT_EQ(Changes, 1);
  List.SetCommaText(u"x,y");
  EXPECT_EQ(Changes, 2);
  TStringList other;
  Fill(other, {u"1", u"2", u"3"});
  List.AddStrings(other);
  EXPECT_EQ(Changes, 3);
  // Assign replaces every entry but still counts as one change.
  List.Assign(&other);
  EXPECT_EQ(Changes, 4);
  List.Sort();
  EXPECT_EQ(Changes, 5);
  EXPECT_EQ(Changes, Changings);
  // A failing bulk operation still closes its bracket.
  List.SetSorted(true);
  List.SetDuplicates(dupError);
  // The second "a" is a duplicate of the first, so reading raises partway through the text.
  EXPECT_THROW(List.SetCommaText(u"a,a"), EStringListError);
  // The depth is back to zero, so the bracket opened by SetCommaText was closed despite the
  // exception.
  EXPECT_EQ(List.UpdateCount(), 0);
}

// --- Index errors ------------------------------------------------------------

TEST(StringListErrors, BadIndexesRaiseWithTheIndex) {
  TStringList list;
  Fill(list, {u"a", u"b", u"c"});
  struct Case {
    const char* What;
    std::function<void()> Action;
    int32_t Index;
  };
  // Exchange reports the bad second index 9, and Move reports a destination of 3 even though 3 is
  // a valid place to insert.
  const Case cases[] = {
      {"Strings(-1)", [&] { list.Strings(-1); }, -1},
      {"Strings(Count)", [&] { (void)list[3]; }, 3},
      {"SetStrings", [&] { list.SetStrings(3, u"x"); }, 3},
      {"Objects", [&] { list.Objects(5); }, 5},
      {"SetObjects", [&] { list.SetObjects(-2, nullptr); }, -2},
      {"Delete", [&] { list.Delete(3); }, 3},
      {"Insert past the end", [&] { list.Insert(4, u"x"); }, 4},
      {"Exchange", [&] { list.Exchange(0, 9); }, 9},
      {"Move from", [&] { list.Move(7, 0); }, 7},
      {"Move to", [&] { list.Move(0, 3); }, 3},
      {"Names", [&] { list.Names(3); }, 3},
      {"ValueFromIndex", [&] { list.ValueFromIndex(3); }, 3},
  };
  for (const Case& c : cases) {
    // Format puts the offending index into the message, so each case must report its own index.
    EXPECT_EQ(MessageOf<EStringListError>(c.Action), Format(u"List index out of bounds (%d)", {c.Index}))
        << c.What;
  }
  // None of the failing calls changed the list.
  EXPECT_EQ(EntriesOf(list), (Entries{u"a", u"b", u"c"}));
  list.Insert(3, u"d"); // the end itself is a valid place to insert
  EXPECT_EQ(list[3], u"d");
}

// --- Assign, AddStrings, Equals ----------------------------------------------

TEST(StringListAssign, CopiesEntriesObjectsAndSettings) {
  int destroyed = 0;
  TCounted object(destroyed);
  // The source owns its objects but holds one on the stack; ownership is switched off before the
  // source goes out of scope.
  TStringList source(true);
  source.SetDelimiter(u';');
  source.SetQuoteChar(u'\'');
  source.SetNameValueSeparator(u':');
  source.SetStrictDelimiter(true);
  source.SetLineBreak(u"\n");
  source.SetCaseSensitive(true);
  source.SetDuplicates(dupAccept);
  source.AddObject(u"b:1", &object);
  source.Add(u"B:2");
  // Sorting is turned on last, so both entries are ordered under the case-sensitive comparison,
  // "B:2" ahead of "b:1".
  source.SetSorted(true);

  TStringList dest;
  dest.Add(u"old");
  // The old entry of dest is replaced, not kept.
  dest.Assign(&source);
  EXPECT_TRUE(dest.Equals(source));
  EXPECT_EQ(EntriesOf(dest), (Entries{u"B:2", u"b:1"}));
  EXPECT_EQ(dest.Objects(1), &object); // shared, not copied
  // Ownership is not taken over, so dest never deletes the shared object.
  EXPECT_FALSE(dest.OwnsObjects());
  EXPECT_EQ(dest.Delimiter(), u';');
  EXPECT_EQ(dest.QuoteChar(), u'\'');
  EXPECT_EQ(dest.NameValueSeparator(), u':');
  EXPECT_TRUE(dest.StrictDelimiter());
  EXPECT_EQ(dest.LineBreak(), u"\n");
  EXPECT_TRUE(dest.Sorted());
  EXPECT_TRUE(dest.CaseSensitive());
  EXPECT_EQ(dest.Duplicates(), dupAccept);
  // The lookup uses the copied ':' separator.
  EXPECT_EQ(dest.Values(u"b"), u"1");
  source.SetOwnsObjects(false);
}

TEST(StringListAssign, SelfNullAndOtherKinds) {
  TStringList list;
  Fill(list, {u"a", u"b"});
  // Assigning a list to itself leaves its entries as they were.
  list.Assign(&list);
  EXPECT_EQ(EntriesOf(list), (Entries{u"a", u"b"}));
  // Null and a TPersistent of another kind are refused with EConvertError, and the message names
  // the source's kind.
  EXPECT_EQ(MessageOf<EConvertError>([&] { list.Assign(nullptr); }), u"Cannot assign a nil to a TStringList");
  TPersistent other;
  EXPECT_EQ(MessageOf<EConvertError>([&] { list.Assign(&other); }),
            u"Cannot assign a TPersistent to a TStringList");

  list.AddStrings(list); // reads a snapshot of itself
  EXPECT_EQ(EntriesOf(list), (Entries{u"a", u"b", u"a", u"b"}));

  // A TStringList is assigned into the bare core through the base class alone.
  TVectorStrings plain;
  plain.Assign(&list);
  EXPECT_TRUE(plain.Equals(list));
  list.SetStrings(0, u"A");
  // Equals compares texts exactly, so a change of case alone makes the lists differ.
  EXPECT_FALSE(plain.Equals(list)); // texts compare exactly
  list.Delete(0);
  // Lists of different counts never compare equal.
  EXPECT_FALSE(plain.Equals(list));
}

// --- The base class on a bare storage ----------------------------------------

TEST(StringListBaseClass, OperationsWorkOnTheVirtualCoreAlone) {
  TVectorStrings list;
  // Reading loosely, the quotes keep "Accept=b c" whole despite its blank.
  list.SetCommaText(u"Host=a,\"Accept=b c\",x");
  EXPECT_EQ(list.Count(), 3);
  // Name lookup in the base ignores case as well.
  EXPECT_EQ(list.Values(u"accept"), u"b c");
  EXPECT_EQ(list.IndexOf(u"X"), 2); // the base ignores case
  list.SetValues(u"Host", u"z");    // Put in the base: delete and insert
  list.SetValues(u"New", u"1");
  list.Exchange(0, 1);
  list.Move(3, 0);
  // Trace: Host=z, Accept=b c, x; New=1 is appended; the exchange swaps the first two; then moving
  // index 3 to 0 puts New=1 first.
  EXPECT_EQ(EntriesOf(list), (Entries{u"New=1", u"Accept=b c", u"Host=z", u"x"}));
  EXPECT_EQ(list.Text(), u"New=1\r\nAccept=b c\r\nHost=z\r\nx\r\n");
  EXPECT_EQ(list.CommaText(), u"New=1,\"Accept=b c\",Host=z,x");
  // The bare core stores no objects, so every entry's object reads as null.
  EXPECT_EQ(list.Objects(0), nullptr);
  // 4 equals Count, which is not a valid destination for Move.
  EXPECT_THROW(list.Move(0, 4), EStringListError);
  EXPECT_EQ(list.Count(), 4); // checked before anything moved
}

} // namespace
} // namespace bw
