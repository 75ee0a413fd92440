// Header lists: names and values of physical and logical lines, unfolding and
// folding, repeated headers, parameters, conversion to plain lists, and the
// refusal of line breaks that would split a header on the wire.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "protocol/IdHeaderList.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

// Joins the entries with "|" so a whole list can be compared as one string: {"a", "b"} gives
// "a|b", and an empty list gives "".
std::string Lines(const TStrings& AList) {
  std::string out;
  for (int32_t i = 0; i < AList.Count(); ++i) out += (i ? "|" : "") + Utf8(AList[i]);
  return out;
}

// Clears first, then adds each line raw, so the test sets the physical layout itself, continuation
// lines included.
void SetLines(TStrings& AList, std::initializer_list<String> ALines) {
  AList.Clear();
  for (const String& line : ALines) AList.Add(line);
}

} // namespace

TEST(TIdHeaderList, DefaultsByQuotingType) {
  TIdHeaderList http(QuoteHTTP);
  // With the largest int32 as fold length, HTTP values are never broken for length; MIME lists
  // fold at 78.
  EXPECT_EQ(http.FoldLength(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(http.NameValueSeparator(), u": ");
  EXPECT_TRUE(http.UnfoldLines());
  EXPECT_TRUE(http.FoldLines());
  EXPECT_EQ(TIdHeaderList(QuoteMIME).FoldLength(), 78);
}

TEST(TIdHeaderList, NamesAndValues) {
  TIdHeaderList list(QuoteHTTP);
  // "  continuation" starts with blanks and so belongs to the header above it; "no separator" has
  // no colon at all.
  SetLines(list, {u"Content-Type: text/html", u"X-A:b", u"Name : value", u"  continuation", u"no separator"});
  EXPECT_EQ(list.Names(0), u"Content-Type");
  EXPECT_EQ(list.Values(u"content-type"), u"text/html");
  EXPECT_EQ(list.Values(u"X-A"), u"b");
  // The name is taken as it stands: "Name " does not match "Name".
  EXPECT_EQ(list.Names(2), u"Name ");
  EXPECT_EQ(list.IndexOfName(u"Name"), -1);
  EXPECT_EQ(list.Values(u"Name "), u"value continuation");
  // A continuation line and a line without a separator both have an empty name.
  EXPECT_EQ(list.Names(3), u"");
  EXPECT_EQ(list.Names(4), u"");
  EXPECT_EQ(list.Values(u"Missing"), u"");
}

TEST(TIdHeaderList, UnfoldsContinuationLines) {
  TIdHeaderList list(QuoteHTTP);
  SetLines(list, {u"X-Long: part one", u"  part two", u"\tpart three", u"Next: n"});
  // A tab starts a continuation just as blanks do, and each joined piece is separated by one
  // space.
  EXPECT_EQ(list.Values(u"X-Long"), u"part one part two part three");
  list.SetUnfoldLines(false);
  EXPECT_EQ(list.Values(u"X-Long"), u"part one");
}

TEST(TIdHeaderList, RepeatedHeadersAndExtract) {
  TIdHeaderList list(QuoteHTTP);
  SetLines(list, {u"Set-Cookie: a=1", u"Other: x", u"set-cookie: b=2", u"  folded", u"Set-Cookie2: c"});
  // Values reads only the first header with a matching name.
  EXPECT_EQ(list.Values(u"Set-Cookie"), u"a=1");
  TStringList values;
  // Extract matches without regard to case, collects every matching header unfolded, and skips
  // "Set-Cookie2" because whole names are compared.
  list.Extract(u"SET-COOKIE", &values);
  EXPECT_EQ(Lines(values), "a=1|b=2 folded");
  list.Extract(u"Set-Cookie", nullptr);

  TStringList std;
  std.Add(u"keep");
  // Entries are appended after "keep", one "name=value" per logical header; the Extract calls left
  // all five headers in place.
  list.ConvertToStdValues(&std);
  EXPECT_EQ(Lines(std), "keep|Set-Cookie=a=1|Other=x|set-cookie=b=2 folded|Set-Cookie2=c");
}

TEST(TIdHeaderList, WritingValues) {
  TIdHeaderList list(QuoteHTTP);
  SetLines(list, {u"A: 1", u" more", u"B: 2", u"a: second"});
  // Replaces the first match in place, using the new spelling "a", and drops its continuation "
  // more"; the later "a: second" is untouched.
  list.SetValues(u"a", u"new");
  EXPECT_EQ(Lines(list), "a: new|B: 2|a: second");
  list.SetValues(u"C", u"3");
  EXPECT_EQ(Lines(list), "a: new|B: 2|a: second|C: 3");
  // An empty value removes the first header and its continuation lines.
  SetLines(list, {u"A: 1", u" more", u"B: 2", u"A: again"});
  list.SetValues(u"A", u"");
  EXPECT_EQ(Lines(list), "B: 2|A: again");
  list.SetValues(u"Absent", u"");
  EXPECT_EQ(Lines(list), "B: 2|A: again");

  // AddValue skips an empty value or an empty name, and otherwise appends even when the name
  // already exists.
  list.AddValue(u"B", u"");
  list.AddValue(u"", u"x");
  list.AddValue(u"B", u"3");
  EXPECT_EQ(Lines(list), "B: 2|A: again|B: 3");
}

TEST(TIdHeaderList, FoldingOnWrite) {
  TIdHeaderList http(QuoteHTTP);
  const String longValue(5000, u'x');
  // 10001 characters stay on one line because the HTTP fold length is never reached.
  http.SetValues(u"Long", longValue + u" " + longValue);
  EXPECT_EQ(http.Count(), 1);
  // A fold already in the value becomes a continuation line.
  http.SetValues(u"Folded", u"a\r\n b");
  EXPECT_EQ(http[1], u"Folded: a");
  EXPECT_EQ(http[2], u" b");
  EXPECT_EQ(http.Values(u"Folded"), u"a b");

  TIdHeaderList mime(QuoteMIME);
  mime.SetFoldLength(20);
  // "Subject: one two" is 16 characters, and adding " three" would make 22, past 20; " three four
  // five six" is exactly 20, so it stays whole.
  mime.SetValues(u"Subject", u"one two three four five six");
  // Counted from the start of the line; a continuation counts from its break.
  EXPECT_EQ(Lines(mime), "Subject: one two| three four five six");
  EXPECT_EQ(mime.Values(u"Subject"), u"one two three four five six");
  // Quoted text is never broken.
  mime.Clear();
  // The quoted part alone is 27 characters, past the limit of 20, yet it stays on one line.
  mime.SetValues(u"Q", u"\"a b c d e f g h i j k l m\" z");
  EXPECT_EQ(Lines(mime), "Q: \"a b c d e f g h i j k l m\" z");

  // A piece of control characters stays a continuation line: an empty line
  // would end the header block.
  mime.Clear();
  mime.SetFoldLength(5);
  mime.SetValues(u"C", u"ab \x1e\x01 cd");
  // Every physical line is checked, and the failing index is printed with the message.
  for (int32_t i = 0; i < mime.Count(); ++i) EXPECT_FALSE(mime[i].empty()) << i;
  EXPECT_EQ(mime.Values(u"C").substr(0, 2), u"ab");
  EXPECT_NE(mime.Values(u"C").find(u"cd"), String::npos);

  SetLines(mime, {u"Q: old", u" continuation"});
  // With folding off, the 36-character line ignores the fold length of 20.
  mime.SetFoldLines(false);
  mime.SetValues(u"Q", u"one two three four five six seven");
  EXPECT_EQ(mime.Count(), 2); // the old continuation line stays without folding
  EXPECT_EQ(mime[0], u"Q: one two three four five six seven");
}

TEST(TIdHeaderList, FoldTextBreaks) {
  // Each break follows a blank, which stays at the end of its piece, and the fold string opens the
  // next piece.
  EXPECT_EQ(FoldText(u"aaa bbb ccc", u"\r\n ", u" ", 5), u"aaa \r\n bbb \r\n ccc");
  EXPECT_EQ(FoldText(u"short", u"\r\n ", u" ", 78), u"short");
  EXPECT_EQ(FoldText(u"", u"\r\n ", u" ", 5), u"");
  // Text with no break character is returned whole even when it is longer than the limit.
  EXPECT_EQ(FoldText(u"nobreakcharsatall", u"\r\n ", u" ", 5), u"nobreakcharsatall");
}

TEST(TIdHeaderList, RefusesLineBreaksThatAreNoFold) {
  TIdHeaderList list(QuoteHTTP);
  list.SetValues(u"A", u"1");
  // A bare LF, a bare CR, CR LF before a non-blank, a trailing CR LF and an LF before a blank are
  // all refused; only CR LF followed by a blank is a fold.
  for (String bad : {u"x\r\nInjected: y", u"x\ny", u"x\ry", u"x\r\n", u"x\n y"}) {
    EXPECT_THROW(list.SetValues(u"A", bad), EIdHeaderValueError) << Utf8(bad);
    EXPECT_THROW(list.AddValue(u"B", bad), EIdHeaderValueError) << Utf8(bad);
  }
  // Neither SetValues nor AddValue changed the list when they threw.
  EXPECT_EQ(Lines(list), "A: 1");
  try {
    list.SetValues(u"X-Bad", u"a\nb");
  } catch (const EIdHeaderValueError& e) {
    EXPECT_EQ(e.Message(), u"Header X-Bad: a line break inside a value must be CR LF followed by a blank");
  }
}

TEST(TIdHeaderList, Parameters) {
  TIdHeaderList list(QuoteHTTP);
  list.SetValues(u"Content-Type", u"text/html; charset=\"utf-8\"");
  // Header and parameter names match regardless of case, and the quotes around the value are
  // removed.
  EXPECT_EQ(list.Params(u"content-type", u"CHARSET"), u"utf-8");
  EXPECT_EQ(list.Params(u"Missing", u"charset"), u"");
  // SetParams writes the value in quotes, and an empty value removes the parameter with its "; ".
  list.SetParams(u"Content-Type", u"charset", u"latin1");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html; charset=\"latin1\"");
  list.SetParams(u"Content-Type", u"charset", u"");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html");

  list.SetValues(u"Content-Type", u"text/html; charset=utf-8; q=1");
  // AllParams is everything after the first "; ", as written.
  EXPECT_EQ(list.AllParams(u"Content-Type"), u"charset=utf-8; q=1");
  list.SetAllParams(u"Content-Type", u"a=b");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html; a=b");
  list.SetAllParams(u"Content-Type", u"");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html");
  // SetAllParams does not create a header that is absent.
  list.SetAllParams(u"Absent", u"a=b");
  EXPECT_EQ(list.IndexOfName(u"Absent"), -1);
  EXPECT_EQ(list.AllParams(u"Absent"), u"");

  // RFC 822 lists read MIME rules for the MIME headers: '.' stays in the value.
  TIdHeaderList rfc822(QuoteRFC822);
  rfc822.SetValues(u"Content-Type", u"a/b; name=x.y");
  rfc822.SetValues(u"Other", u"v; name=x.y");
  EXPECT_EQ(rfc822.Params(u"Content-Type", u"name"), u"x.y");
  // Under the RFC 822 rules for other headers, the token ends at '.'.
  EXPECT_EQ(rfc822.Params(u"Other", u"name"), u"x");
}

TEST(TIdHeaderList, AddingFromOtherLists) {
  TIdHeaderList source(QuoteHTTP);
  SetLines(source, {u"A: 1", u"  cont"});
  TIdHeaderList list(QuoteHTTP);
  // Lines from another header list are copied as they stand, continuation lines included.
  list.AddStrings(source);
  EXPECT_EQ(Lines(list), "A: 1|  cont");

  TStringList plain;
  SetLines(plain, {u"X=1", u"=novalue", u"Y=", u"Z=3"});
  // "name=value" entries become "name: value", and entries with an empty name or an empty value
  // are dropped.
  list.AddStrings(plain);
  EXPECT_EQ(Lines(list), "A: 1|  cont|X: 1|Z: 3");
}
