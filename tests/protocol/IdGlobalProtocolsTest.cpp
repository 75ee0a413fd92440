// Protocol utilities: header-value parameters with quotes, escapes and missing
// values, quoting round trips, media types, charset names to encodings, the
// HTML meta scanner, and the small text routines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/IdTextEncoding.h"
#include "protocol/IdCharsetTable.h"
#include "protocol/IdGlobalProtocols.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

// Renders parsed parameters as name=value joined by '|', adding "(q)" for quoted values, so a
// whole parse compares as one string.
std::string Describe(const TIdHeaderSubItems& AItems) {
  std::string out;
  for (const TIdHeaderSubItem& item : AItems) {
    if (!out.empty()) out += "|";
    out += Utf8(item.Name) + "=" + Utf8(item.Value) + (item.Quoted ? "(q)" : "");
  }
  return out;
}

} // namespace

// --- Header values ---------------------------------------------------------------------

TEST(HeaderValues, MainItem) {
  // HeaderItemOf gives the trimmed text before the first ';'. If that part is empty, the result is
  // empty.
  EXPECT_EQ(HeaderItemOf(u"text/html; charset=utf-8"), u"text/html");
  EXPECT_EQ(HeaderItemOf(u"  text/html  "), u"text/html");
  EXPECT_EQ(HeaderItemOf(u""), u"");
  EXPECT_EQ(HeaderItemOf(u"; a=1"), u"");
}

TEST(HeaderValues, ParsesParameters) {
  // Each case holds the header value, the quoting type and the expected Describe text of its
  // parameters.
  struct {
    String Value;
    TIdHeaderQuotingType Quote;
    std::string Items;
  } cases[] = {
      {u"text/html; charset=utf-8", QuoteHTTP, "charset=utf-8"},
      {u"text/html;charset=utf-8;q=1", QuoteHTTP, "charset=utf-8|q=1"},
      {u"text/html", QuoteHTTP, ""},
      {u"a; x=\"quoted; value\"; y=2", QuoteHTTP, "x=quoted; value(q)|y=2"},
      // A back slash takes the next character literally; at the very end it stays.
      {u"a; b=\"x\\\"y\\\\z\"", QuoteHTTP, "b=x\"y\\z(q)"},
      {u"a; b=\"end\\", QuoteHTTP, "b=(q)"},
      // An unclosed quote gives an empty value, which a quoted entry keeps.
      {u"a; b=1; c=\"open", QuoteHTTP, "b=1|c=(q)"},
      {u"a; empty=\"\"; none=; n2", QuoteHTTP, "empty=(q)"},
      // A bare value ends at the first special character of the quoting type.
      {u"a; b=x/y", QuoteHTTP, "b=x"},
      {u"a; b=x/y", QuotePlain, "b=x/y"},
      {u"a; b=x; c=y", QuotePlain, "b=x|c=y"},
      {u"a; b=x.y", QuoteRFC822, "b=x"},
      {u"a; b=x.y", QuoteMIME, "b=x.y"},
      // A blank before ';' does not glue the ';' to the next name.
      {u"text/html; charset=utf-8 ; q=1", QuoteHTTP, "charset=utf-8|q=1"},
      {u"a; B = \"v\" junk; c=3", QuoteHTTP, "B=v(q)|c=3"},
  };
  // Among the expected results: an empty value survives only when quoted, so "none=" and the bare
  // "n2" vanish. Text after a closing quote is skipped up to the next ';'.
  for (const auto& c : cases) {
    TIdHeaderSubItems items;
    // Only the parameters after the main item reach items, in their order of appearance.
    ParseSubItemList(c.Value, items, c.Quote);
    EXPECT_EQ(Describe(items), c.Items) << Utf8(c.Value);
  }
}

TEST(HeaderValues, SubItemLookupIgnoresCaseAndUnquotes) {
  // Names match without case, and the value comes back with quotes and escapes removed. With a
  // repeated name the first wins, and a missing name gives empty.
  EXPECT_EQ(HeaderSubItemOf(u"text/plain; Charset=UTF-8", u"charset", QuoteHTTP), u"UTF-8");
  EXPECT_EQ(HeaderSubItemOf(u"multipart/form-data; boundary=\"a\\\"b\"", u"boundary", QuoteHTTP), u"a\"b");
  EXPECT_EQ(HeaderSubItemOf(u"a; x=1; x=2", u"x", QuoteHTTP), u"1");
  EXPECT_EQ(HeaderSubItemOf(u"a; x=1", u"y", QuoteHTTP), u"");
}

TEST(HeaderValues, PutAndRemoveParameters) {
  // A replaced value stays in place, and an empty new value removes the parameter. A new name is
  // appended after "; ".
  EXPECT_EQ(PutHeaderSubItem(u"text/html; charset=a", u"charset", u"b", QuoteHTTP), u"text/html; charset=b");
  EXPECT_EQ(PutHeaderSubItem(u"text/html; charset=a", u"charset", u"", QuoteHTTP), u"text/html");
  EXPECT_EQ(PutHeaderSubItem(u"text/html; charset=a", u"q", u"1", QuoteHTTP), u"text/html; charset=a; q=1");
  // Quoting is kept for a replaced value and added where a character needs it.
  EXPECT_EQ(PutHeaderSubItem(u"a; b=\"x\"", u"B", u"y", QuoteHTTP), u"a; b=\"y\"");
  EXPECT_EQ(PutHeaderSubItem(u"a", u"name", u"two words", QuoteHTTP), u"a; name=\"two words\"");
  // Absent and empty: unchanged, even when the value has no parameters at all.
  EXPECT_EQ(PutHeaderSubItem(u" a;x ", u"y", u" ", QuoteHTTP), u" a;x ");
  // With an empty main item the whole result is empty, and the existing parameter is lost too.
  EXPECT_EQ(PutHeaderSubItem(u"; x=1", u"y", u"2", QuoteHTTP), u"");
  String old;
  // The removed value comes back through old; when the name is absent, old is cleared.
  EXPECT_EQ(RemoveHeaderSubItem(u"a; b=1; c=2", u"b", old, QuoteHTTP), u"a; c=2");
  EXPECT_EQ(old, u"1");
  EXPECT_EQ(RemoveHeaderSubItem(u"a; c=2", u"b", old, QuoteHTTP), u"a; c=2");
  EXPECT_EQ(old, u"");
}

TEST(HeaderValues, QuotingByType) {
  // Each case holds the value, the force flag, the quoting type and the expected written form.
  struct {
    String Value;
    bool Force;
    TIdHeaderQuotingType Quote;
    String Written;
  } cases[] = {
      {u"", true, QuoteHTTP, u""},
      {u"letters", false, QuoteHTTP, u"letters"},
      {u"letters", true, QuoteHTTP, u"\"letters\""},
      {u"two words", false, QuoteHTTP, u"\"two words\""},
      {u"a{b}", false, QuoteHTTP, u"\"a{b}\""},
      {u"a{b}", false, QuoteMIME, u"a{b}"},
      {u"a.b", false, QuoteRFC822, u"\"a.b\""},
      {u"a.b", false, QuoteMIME, u"a.b"},
      {u"a=b", false, QuoteMIME, u"\"a=b\""},
      {u"a\"b\\c", false, QuotePlain, u"\"a\\\"b\\\\c\""},
      {u"a\rb", false, QuoteRFC822, u"\"a\\\rb\""},
      {u"a\rb", false, QuoteHTTP, u"\"a\rb\""},
      {u"x\x7f", false, QuotePlain, u"\"x\x7f\""},
      {u"a;b", false, QuotePlain, u"\"a;b\""},
  };
  // Force quotes even a plain value, but an empty value stays empty. Which characters need quotes
  // depends on the type. Inside quotes, quote and back slash are escaped, and CR is escaped only
  // for RFC822.
  for (const auto& c : cases)
    EXPECT_EQ(QuoteParamValue(c.Value, c.Force, c.Quote), c.Written) << Utf8(c.Value);
}

TEST(HeaderValues, QuotingRoundTrips) {
  // For every quoting type, writing with PutHeaderSubItem and reading back with HeaderSubItemOf
  // must return the original value.
  for (TIdHeaderQuotingType quote : {QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP}) {
    for (String value : {u"plain", u"two words", u"semi;colon", u"quote\"inside", u"back\\slash", u"a=b,c",
                         u"\"\"", u"x\\"}) {
      const String header = PutHeaderSubItem(u"main/type", u"p", value, quote);
      EXPECT_EQ(HeaderSubItemOf(header, u"p", quote), value) << Utf8(header) << " quote " << int(quote);
    }
  }
}

TEST(MediaTypes, FamiliesTypesAndSubtypes) {
  // Matching ignores case and parameters. A bare family must equal the whole part before '/', so
  // "textual" is not "text".
  EXPECT_TRUE(MatchesMediaType(u"TEXT/HTML; charset=x", u"text"));
  EXPECT_TRUE(MatchesMediaType(u"TEXT/HTML; charset=x", u"text/html"));
  EXPECT_FALSE(MatchesMediaType(u"TEXT/HTML; charset=x", u"text/plain"));
  EXPECT_FALSE(MatchesMediaType(u"textual/x", u"text"));
  EXPECT_FALSE(MatchesMediaType(u"", u"text"));
  EXPECT_TRUE(MatchesAnyMediaType(u"application/json", {u"text", u"application/json"}));
  EXPECT_FALSE(MatchesAnyMediaType(u"application/json", std::vector<String>{u"text", u"image"}));
  // MediaSubtypeOf gives the text after '/' without parameters, or empty when there is no '/'.
  EXPECT_EQ(MediaSubtypeOf(u"image/svg+xml; q=1"), u"svg+xml");
  EXPECT_EQ(MediaSubtypeOf(u"nothing"), u"");
}

// --- Charsets ------------------------------------------------------------------------

TEST(Charsets, TableRowsAndAliases) {
  // Row 0 is an empty entry with code page 0, and real names start at row 1.
  const auto rows = CharsetRows();
  ASSERT_GT(rows.size(), 880u);
  EXPECT_STREQ(rows[0].Name, "");
  EXPECT_EQ(rows[0].CodePage, 0);
  EXPECT_STREQ(rows[1].Name, "US-ASCII");
  struct {
    String Name;
    uint16_t CodePage;
  } cases[] = {
      {u"US-ASCII", 20127},    {u"csASCII", 20127},     {u"ISO-8859-1", 28591},
      {u"latin1", 28591},      {u"L1", 28591},          {u"ISO-8859-2", 28592},
      {u"ISO-8859-5", 28595},  {u"ISO-8859-9", 28599},  {u"ISO-8859-13", 28603},
      {u"ISO-8859-15", 28605}, {u"ISO-8859-10", 0},     {u"ISO-8859-14", 0},
      {u"ISO-8859-16", 0},     {u"UTF-8", 65001},       {u"utf-8", 65001},
      {u"UTF-7", 65000},       {u"UTF-16", 1200},       {u"UTF-16LE", 1200},
      {u"UTF-16BE", 1201},     {u"UTF-32", 12000},      {u"UTF-32BE", 12001},
      {u"windows-1250", 1250}, {u"WINDOWS-1251", 1251}, {u"windows-1258", 1258},
      {u"KOI8-R", 20866},      {u"KOI8-U", 21866},      {u"Shift_JIS", 932},
      {u"MS_Kanji", 932},      {u"EUC-JP", 20932},      {u"ISO-2022-JP", 50220},
      {u"EUC-KR", 51949},      {u"csEUCKR", 51949},     {u"GB2312", 936},
      {u"GBK", 936},           {u"GB18030", 54936},     {u"Big5", 950},
      {u"macintosh", 10000},   {u"IBM437", 437},        {u"cp437", 437},
      {u"TIS-620", 0},         {u"ibm737", 737},        {u"", 0},
      {u"no-such-charset", 0}, {u"utf-8\u00e9", 0},
  };
  // Names and aliases match without case. Rows without a code page, unknown names, the empty name
  // and a name with non-ASCII letters give 0.
  for (const auto& c : cases) EXPECT_EQ(CharsetCodePage(c.Name), c.CodePage) << Utf8(c.Name);
  // An over-long name also yields 0 rather than failing.
  EXPECT_EQ(CharsetCodePage(String(200, u'a')), 0);
  // FindCharsetRow returns the row index, matching without case.
  EXPECT_EQ(FindCharsetRow(u"us-ascii"), 1);
}

TEST(Charsets, EncodingsForNames) {
  const String text = u"Gr\u00fc\u00dfe \u20ac";
  // Both spellings of UTF-8 return the shared UTF-8 encoding object itself, so the pointers
  // compare equal.
  EXPECT_EQ(EncodingForCharset(u"utf-8")->GetBytes(text), SharedUTF8Encoding()->GetBytes(text));
  EXPECT_EQ(EncodingForCharset(u"UTF-8"), SharedUTF8Encoding());
  const TIdBytes euro{0x80};
  // Single-byte charsets map each byte through their code page.
  EXPECT_EQ(EncodingForCharset(u"windows-1252")->GetString(euro), u"\u20ac");
  const TIdBytes koi8{0xC1};
  EXPECT_EQ(EncodingForCharset(u"koi8-r")->GetString(koi8), u"\u0430");
  // Unknown names, rows without a code page and the empty name read as 8-bit.
  for (String name : {u"", u"no-such-charset", u"ISO-8859-10", u"TIS-620"}) {
    EXPECT_EQ(EncodingForCharset(name), Shared8BitEncoding()) << Utf8(name);
  }
}

TEST(Charsets, StreamTextFromPositionToEnd) {
  TMemoryStream stream;
  const std::string bytes = "xx\xd0\x96!";
  // Position 2 skips the two leading bytes, so only the rest is decoded.
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(2);
  EXPECT_EQ(StreamTextInCharset(&stream, u"utf-8"), u"\u0416!");
  stream.SetPosition(2);
  // An unknown name falls back to the 8-bit encoding, which turns each byte into the code unit of
  // the same value.
  EXPECT_EQ(StreamTextInCharset(&stream, u"bogus"), u"\u00d0\u0096!");
}

TEST(Charsets, DefaultForLocale) {
  // LC_ALL is copied before the loop changes it and is restored or unset afterwards, so later
  // tests see the original locale. The copy guards against setenv invalidating the pointer from
  // getenv.
  const char* saved = std::getenv("LC_ALL");
  const std::string keep = saved ? saved : "";
  const struct {
    const char* Locale;
    String Charset;
  } cases[] = {{"zh_CN.UTF-8", u"GB2312"},     {"zh_TW", u"Big5"},          {"ja_JP", u"ISO-2022-JP"},
               {"ko_KR", u"csEUCKR"},          {"ru_RU.KOI8-R", u"KOI8-R"}, {"uk_UA", u"windows-1251"},
               {"de_DE.UTF-8", u"UNICODE-1-1"}};
  for (const auto& c : cases) {
    // Each expected name must also resolve to a row of the charset table.
    setenv("LC_ALL", c.Locale, 1);
    EXPECT_EQ(DefaultCharsetForLocale(), c.Charset) << c.Locale;
    EXPECT_GE(FindCharsetRow(c.Charset), 0);
  }
  if (saved) {
    setenv("LC_ALL", keep.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

// --- HTML meta ---------------------------------------------------------------------------

namespace {

// Lines holds the collected header lines joined by '|'. Charset holds the value of a charset
// attribute.
struct TMetaResult {
  std::string Lines;
  String Charset;
};

TMetaResult Scan(const std::string& AHtml) {
  TMemoryStream stream;
  stream.Write(AHtml.data(), static_cast<int64_t>(AHtml.size()));
  TStringList lines;
  TMetaResult result;
  // ScanHtmlMeta turns each http-equiv meta into a "Name: value" line in lines and reports a
  // charset attribute through the last argument.
  ScanHtmlMeta(&stream, &lines, result.Charset);
  // The '|' goes between entries only, never in front of the first.
  for (int32_t i = 0; i < lines.Count(); ++i) result.Lines += (i ? "|" : "") + Utf8(lines[i]);
  return result;
}

} // namespace

TEST(HtmlMeta, HttpEquivAndCharset) {
  // The meta inside the title is treated as text, so its charset is ignored. An http-equiv
  // Content-Type becomes a line and leaves Charset empty.
  const TMetaResult equiv =
      Scan("<!DOCTYPE html><html><head><title>x <meta charset=no></title>"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"></head></html>");
  EXPECT_EQ(equiv.Lines, "Content-Type: text/html; charset=windows-1251");
  EXPECT_EQ(equiv.Charset, u"");

  // Attribute names match without case, and single quotes and a self-closing slash are accepted.
  const TMetaResult charset = Scan("<html>\n<head>\n<META CharSet='utf-8'/>\n</head>");
  EXPECT_EQ(charset.Lines, "");
  EXPECT_EQ(charset.Charset, u"utf-8");
}

TEST(HtmlMeta, PhasesCommentsScriptsAndBrokenQuotes) {
  // Inside the head phase a meta after BODY is read too.
  EXPECT_EQ(Scan("<html><head></head><body><meta http-equiv=Refresh content=5></body>").Lines, "Refresh: 5");
  // BODY without HEAD ends the scan.
  EXPECT_EQ(Scan("<html><body><head><meta http-equiv=Refresh content=5>").Lines, "");
  // Nothing before the HTML tag counts, nor anything in comments or scripts.
  EXPECT_EQ(Scan("<meta charset=a><html><head><!-- <meta charset=b> -->"
                 "<script>x = '<meta charset=c>';</script ><meta charset=d>")
                .Charset,
            u"d");
  // A content value with a quote inside runs on to the next quote.
  EXPECT_EQ(Scan("<html><head><meta http-equiv='Content-Type' content='text/html; charset='utf-8''>").Lines,
            "Content-Type: text/html; charset=utf-8");
  // A meta with name instead of http-equiv is skipped. Unknown attributes between http-equiv and
  // content do not break the pair.
  EXPECT_EQ(
      Scan("<html><head><meta name=x content=y><meta http-equiv=X-A data-a=\"1\" content=\"v\" />").Lines,
      "X-A: v");
  // Cut-off documents end the scan without harm.
  for (const char* cut : {"<html><head><meta http-equiv=\"X", "<html><head><meta http-equiv=X content='",
                          "<html><head><!--", "<html><head><title>", "<", "<html><head><meta charset="}) {
    // The test only requires that each truncated input returns without throwing.
    EXPECT_NO_THROW(Scan(cut)) << cut;
  }
  String charset = u"old";
  // A null stream and a null list are accepted, and the charset output is still cleared.
  ScanHtmlMeta(nullptr, nullptr, charset);
  EXPECT_EQ(charset, u"");
}

// --- Small routines ------------------------------------------------------------------------

TEST(SmallRoutines, Searching) {
  // LastPosOf ignores case and gives the 1-based start of the last match. The optional third
  // argument is the latest start allowed: with 5 the match at 6 is excluded, giving 3, and with 2
  // neither match qualifies.
  EXPECT_EQ(LastPosOf(u"ab", u"xxABxab"), 6);
  EXPECT_EQ(LastPosOf(u"ab", u"xxABxab", 5), 3);
  EXPECT_EQ(LastPosOf(u"ab", u"xxABxab", 2), 0);
  EXPECT_EQ(LastPosOf(u"", u"abc"), 0);
  EXPECT_EQ(LastPosOf(u"abcd", u"abc"), 0);
  // FirstOfSet gives the 1-based position of the first character from the set. The third argument
  // is a length (-1 for the rest) and the fourth a start. Length 2 from 1 covers only "ab", giving
  // 0, and a start past the end also gives 0.
  EXPECT_EQ(FirstOfSet(u",;", u"ab;c,d"), 3);
  EXPECT_EQ(FirstOfSet(u",;", u"ab;c,d", -1, 4), 5);
  EXPECT_EQ(FirstOfSet(u",;", u"ab;c,d", 2, 1), 0);
  EXPECT_EQ(FirstOfSet(u",", u"abc", -1, 9), 0);
  // FirstNotOfSet skips set characters and gives 0 when all of them are in the set. With an empty
  // set the start itself, 2, is returned.
  EXPECT_EQ(FirstNotOfSet(u" \t", u"  \tx"), 4);
  EXPECT_EQ(FirstNotOfSet(u" ", u"   "), 0);
  EXPECT_EQ(FirstNotOfSet(u"", u"abc", -1, 2), 2);
}

TEST(SmallRoutines, DigitsQuotesAndNumbers) {
  String text = u"12345abc";
  // From "12345abc" the four leading digits are taken and removed. The remaining "5abc" has a
  // single digit, fewer than the 2 asked for, so nothing is taken and the text stays.
  EXPECT_EQ(TakeDigits(text, 2, 4), u"1234");
  EXPECT_EQ(text, u"5abc");
  EXPECT_EQ(TakeDigits(text, 2, 4), u"");
  EXPECT_EQ(text, u"5abc");
  // A leading quoted part is returned up to the closing quote or the end. Text that does not start
  // with a quote comes back unchanged.
  EXPECT_EQ(StripQuotes(u"\"a b\" c"), u"a b");
  EXPECT_EQ(StripQuotes(u"\"open"), u"open");
  EXPECT_EQ(StripQuotes(u"plain\""), u"plain\"");
  // Rotating 0x80000001 by one moves the top bit to bit 0, giving 3. Counts work modulo 32, so 32
  // changes nothing and 36 acts as 4.
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 36), 0x23456781u);
}

TEST(SmallRoutines, HostNamesAndSystem) {
  // Dotted names pass even with numeric labels, as in the last case. Numeric forms, IPv4 and IPv6
  // literals, a hex label and a leading dot fail.
  for (String host : {u"example.com", u"localhost", u"a.b.c.d.e", u"1.2.3.4.x"}) {
    EXPECT_TRUE(LooksLikeHostName(host)) << Utf8(host);
  }
  for (String address : {u"", u"12345", u"1.2", u"0x7f.1", u"127.0.0.1", u"::1", u"fe80::1", u".example"}) {
    EXPECT_FALSE(LooksLikeHostName(address)) << Utf8(address);
  }
  // The computer name is at most 15 characters, and the temporary directory ends with a slash.
  EXPECT_LE(LocalComputerName().size(), 15u);
  const String tmp = TempDirectory();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(tmp.back(), u'/');
}
