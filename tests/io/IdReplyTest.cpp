// Replies of line protocols: the RFC wire form parsed and rebuilt, code rules
// (validity, duplicates within a collection), texts taken from a reply-text
// collection, assignment and the reply exception. No sockets.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "io/IdReplyRFC.h"

using namespace bw;

namespace {

// Copies a TStrings into a vector so whole lists can be compared with EXPECT_EQ.
std::vector<String> Lines(const TStrings* AList) {
  std::vector<String> result;
  for (int32_t i = 0; i < AList->Count(); ++i) result.push_back((*AList)[i]);
  return result;
}

// Clears first, so the list holds exactly ALines afterwards.
void SetLines(TStrings& AList, const std::vector<String>& ALines) {
  AList.Clear();
  for (const String& line : ALines) AList.Add(line);
}

// Returns the message of the E that AAction raises; if nothing is raised the test fails and an
// empty String comes back, while an exception of another type passes through.
template <class E, class F> String MessageOf(F&& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no exception";
  return String();
}

struct TWireCase {
  std::vector<String> Wire;
  String Code;
  std::vector<String> Text;
  std::vector<String> Rebuilt;
};

class IdReplyRFCWire : public ::testing::TestWithParam<TWireCase> {};

// The wire lines are parsed into code and text, then FormattedReply builds lines again from those
// two.
TEST_P(IdReplyRFCWire, ParsesAndRebuilds) {
  const TWireCase& c = GetParam();
  TStringList wire;
  SetLines(wire, c.Wire);
  TIdReplyRFC reply;
  reply.SetFormattedReply(&wire);
  EXPECT_EQ(reply.Code(), c.Code);
  EXPECT_EQ(Lines(reply.Text()), c.Text);
  EXPECT_EQ(Lines(reply.FormattedReply()), c.Rebuilt);
}

// The rebuilt form puts the code before every line, joined by '-' on all but the last, which takes
// a space; an empty wire gives no code and no lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdReplyRFCWire,
    ::testing::Values(TWireCase{{u"250-first", u"250-second", u"250 last"},
                                u"250",
                                {u"first", u"second", u"last"},
                                {u"250-first", u"250-second", u"250 last"}},
                      // Three characters end a reply; the text is one empty line.
                      TWireCase{{u"220"}, u"220", {u""}, {u"220 "}},
                      TWireCase{{u"550 No such file"}, u"550", {u"No such file"}, {u"550 No such file"}},
                      // Continuation lines need not repeat the code: their text still
                      // starts at the 5th character.
                      TWireCase{{u"211-Features:", u" MDTM", u"211 End"},
                                u"211",
                                {u"Features:", u"M", u"End"},
                                {u"211-Features:", u"211-M", u"211 End"}},
                      TWireCase{{}, u"", {}, {}}));

// A line ends a reply when it is shorter than four characters or has a space as its fourth; the
// static call and the one through ClassInfo must agree, while the base TIdReply answers false.
TEST(IdReplyRFC, EndMarker) {
  const std::vector<std::pair<String, bool>> cases = {
      {u"250-more", false}, {u"250 last", true}, {u"220", true},  {u"", true},
      {u"25", true},        {u"250-", false},    {u"250x", false}};
  for (const auto& [line, end] : cases) {
    EXPECT_EQ(TIdReplyRFC::IsEndMarker(line), end) << Utf8(line);
    EXPECT_EQ(TIdReplyRFC::ClassInfo()->IsEndMarker(line), end) << Utf8(line);
  }
  EXPECT_FALSE(TIdReply::IsEndMarker(u"250 last"));
}

// Without a code the text goes out unchanged, even a line that looks like a code line. Setting 421
// clears the text, and an empty text rebuilds to "421" with no space.
TEST(IdReplyRFC, FormattedReplyWithoutCodeOrWithoutLines) {
  TIdReplyRFC reply;
  reply.Text()->Add(u"just text");
  reply.Text()->Add(u"250-looks like a code");
  EXPECT_EQ(Lines(reply.FormattedReply()), (std::vector<String>{u"just text", u"250-looks like a code"}));
  reply.SetCode(u"421");
  EXPECT_EQ(Lines(reply.FormattedReply()), std::vector<String>{u"421"});
}

// Empty and blank codes mean no code; otherwise only three digits from 100 to 999 pass. A refused
// code leaves the code empty.
TEST(IdReplyRFC, CodeValidity) {
  const std::vector<std::pair<String, bool>> cases = {{u"", true},     {u"   ", true},  {u"100", true},
                                                      {u"999", true},  {u"99", false},  {u"1000", false},
                                                      {u"abc", false}, {u"25a", false}, {u"-250", false}};
  for (const auto& entry : cases) {
    const String& code = entry.first;
    const bool valid = entry.second;
    TIdReplyRFC reply;
    if (valid) {
      EXPECT_NO_THROW(reply.SetCode(code)) << Utf8(code);
      EXPECT_EQ(reply.Code(), code);
    } else {
      EXPECT_EQ(MessageOf<EIdException>([&] { reply.SetCode(code); }), u"Reply Code is not valid: " + code);
      EXPECT_EQ(reply.Code(), u"");
    }
  }
}

TEST(IdReplyRFC, InvalidCodeOnTheWireRaises) {
  TStringList wire;
  wire.Add(u"HTTP/1.1 200 OK");
  TIdReplyRFC reply;
  // The code is the line's first three characters, here "HTT", which are not digits.
  EXPECT_EQ(MessageOf<EIdException>([&] { reply.SetFormattedReply(&wire); }),
            u"Reply Code is not valid: HTT");
}

TEST(IdReply, SettingCodeClearsTextUnlessUnchanged) {
  TIdReplyRFC reply;
  reply.SetReply(250, u"first\r\nsecond");
  EXPECT_EQ(Lines(reply.Text()), (std::vector<String>{u"first", u"second"}));
  // Setting the same code keeps the two lines; a different code clears them.
  reply.SetCode(u"250");
  EXPECT_EQ(reply.Text()->Count(), 2);
  reply.SetCode(u"251");
  EXPECT_EQ(reply.Text()->Count(), 0);
  reply.Clear();
  EXPECT_EQ(reply.Code(), u"");
}

TEST(IdReply, NumericCode) {
  TIdReplyRFC reply;
  EXPECT_EQ(reply.NumericCode(), 0);
  reply.SetNumericCode(421);
  EXPECT_EQ(reply.Code(), u"421");
  EXPECT_EQ(reply.NumericCode(), 421);
  reply.SetCode(u"   ");
  EXPECT_EQ(reply.NumericCode(), 0);
}

TEST(IdReply, DisplayNameAndReplyExists) {
  TIdReplyRFC reply;
  EXPECT_FALSE(reply.ReplyExists());
  reply.Text()->Add(u"text only");
  EXPECT_TRUE(reply.ReplyExists());
  reply.SetCode(u"250");
  EXPECT_EQ(reply.DisplayName(), u"250");
  EXPECT_TRUE(reply.ReplyExists());
  reply.SetReply(u"250", u"first\nsecond");
  // DisplayName is the code followed by the first text line only.
  EXPECT_EQ(reply.DisplayName(), u"250 first");
}

// Codes must be unique only inside one TIdReplies, and a refused Add removes the item it created.
TEST(IdReplies, DuplicateCodesOnlyWithinOneCollection) {
  TIdReplies replies(nullptr, TIdReplyRFC::ClassInfo());
  TIdReply* ok = replies.Add(250, u"OK");
  EXPECT_EQ(ok->Code(), u"250");
  EXPECT_EQ(MessageOf<EIdException>([&] { replies.Add(u"250", u"again"); }),
            u"Reply Code already exists: 250");
  // The failed item is gone again.
  EXPECT_EQ(replies.Count(), 1);
  // Empty codes never collide, and a reply may keep its own code.
  replies.Add(u"", u"a");
  replies.Add(u"", u"b");
  EXPECT_NO_THROW(ok->SetCode(u"250"));
  // Items(1) is the reply added with text "a"; giving it 250 collides with ok, while ok keeping
  // its own code does not.
  EXPECT_EQ(MessageOf<EIdException>([&] { replies.Items(1)->SetCode(u"250"); }),
            u"Reply Code already exists: 250");
  // Replies outside the collection may repeat its codes.
  TIdReplyRFC outside;
  EXPECT_NO_THROW(outside.SetCode(u"250"));
}

TEST(IdReplies, InvalidCodeFreesTheNewItem) {
  TIdReplies replies(nullptr, TIdReplyRFC::ClassInfo());
  // 42 has two digits and is invalid, so the new item is freed and the count stays 0.
  EXPECT_THROW(replies.Add(42, u"x"), EIdException);
  EXPECT_EQ(replies.Count(), 0);
}

TEST(IdReplies, FindAndUpdateText) {
  TIdReplies texts(nullptr, TIdReplyRFC::ClassInfo());
  TIdReply* known = texts.Add(421, u"Service not available");
  EXPECT_EQ(texts.Find(u"421"), known);
  // The second argument excludes that item from the search, so the only match is skipped.
  EXPECT_EQ(texts.Find(u"421", known), nullptr);
  EXPECT_EQ(texts.Find(u""), nullptr);
  EXPECT_EQ(texts.Find(u"42"), nullptr);

  // A reply built with a reply-text collection fills its text from the entry with the same code,
  // but UpdateText does so only while the text is empty.
  TIdReplyRFC reply(nullptr, &texts);
  reply.SetCode(u"421");
  reply.UpdateText();
  EXPECT_EQ(Lines(reply.Text()), std::vector<String>{u"Service not available"});
  // A reply that has lines keeps them.
  reply.SetReply(421, u"Going down");
  reply.UpdateText();
  EXPECT_EQ(Lines(reply.Text()), std::vector<String>{u"Going down"});
  // Without reply texts nothing is filled in.
  TIdReplyRFC lonely;
  lonely.SetCode(u"421");
  lonely.UpdateText();
  EXPECT_EQ(lonely.Text()->Count(), 0);
}

TEST(IdReplies, NeedsAReplyClass) {
  // A null reply class is refused at construction; the abstract TIdReply class is accepted, but
  // Add cannot make an item of it.
  EXPECT_THROW(TIdReplies(nullptr, nullptr), EArgumentException);
  // An abstract form cannot make items.
  TIdReplies abstract(nullptr, TIdReply::ClassInfo());
  EXPECT_THROW(abstract.Add(), EInvalidOperation);
  EXPECT_TRUE(TIdReplyRFC::ClassInfo()->InheritsFrom(TIdReply::ClassInfo()));
}

TEST(IdReply, AssignCopiesCodeAndLines) {
  TIdReplyRFC source;
  source.SetReply(550, u"No such file\nor directory");
  TIdReplyRFC dest;
  dest.SetReply(250, u"old");
  dest.Assign(&source);
  EXPECT_EQ(dest.Code(), u"550");
  EXPECT_EQ(Lines(dest.Text()), (std::vector<String>{u"No such file", u"or directory"}));

  // A reply without a code passes on no code (not "0", which is invalid).
  TIdReplyRFC empty;
  empty.Text()->Add(u"only text");
  dest.Assign(&empty);
  EXPECT_EQ(dest.Code(), u"");
  EXPECT_EQ(Lines(dest.Text()), std::vector<String>{u"only text"});

  TStringList notAReply;
  // Only a reply can be assigned; a plain string list raises EConvertError.
  EXPECT_THROW(dest.Assign(&notAReply), EConvertError);
}

TEST(IdReplyRFC, RaiseReplyErrorCarriesCodeAndLines) {
  TIdReplyRFC reply;
  reply.SetReply(550, u"No such file\nTry again");
  try {
    reply.RaiseReplyError();
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    // Each text line, the last one too, ends with CRLF in the message.
    EXPECT_EQ(e.Message(), u"No such file\r\nTry again\r\n");
    return;
  }
  FAIL() << "no EIdReplyRFCError";
}

} // namespace
