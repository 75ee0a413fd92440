// Replies of line protocols: a code and its text lines, the form they take on
// the wire (FormattedReply) and the collection of known replies a server or a
// client keeps to fill in texts it was not given.
//
// TIdReply is abstract: a reply form (TIdReplyRFC, "NNN text") says which
// codes are valid, how the lines look on the wire, which line ends a reply,
// and which exception a reply raises. A reply owns its lines; a collection of
// replies owns its items.
#pragma once

#include <cstdint>
#include <functional>

#include "core/IdException.h"
#include "platform/Collections.h"
#include "platform/StringList.h"

namespace bw {

class TIdReply;
class TIdReplies;

// A class reference for reply forms: the name, the parent form, how to make
// one (empty for abstract forms) and the end-of-reply test of the form, which
// a reader asks before any reply object exists. Every reply class declares its
// own with BW_REPLY_CLASS / BW_REPLY_ABSTRACT_CLASS.
struct TIdReplyClassInfo {
  String Name;
  const TIdReplyClassInfo* Parent;
  // A new reply that joins ACollection (when given) and takes missing texts
  // from AReplyTexts (when given).
  std::function<TIdReply*(TCollection* ACollection, TIdReplies* AReplyTexts)> Make;
  bool (*IsEndMarker)(const String& ALine);
  // This form or one of its ancestors is ABase.
  bool InheritsFrom(const TIdReplyClassInfo* ABase) const;
};
using TIdReplyClass = const TIdReplyClassInfo*;

#define BW_REPLY_ABSTRACT_CLASS(Name, ParentClass)                                                           \
  static TIdReplyClass ClassInfo() {                                                                         \
    static const TIdReplyClassInfo info{u## #Name, ParentClass::ClassInfo(), nullptr, &Name::IsEndMarker};   \
    return &info;                                                                                            \
  }

#define BW_REPLY_CLASS(Name, ParentClass)                                                                    \
  static TIdReplyClass ClassInfo() {                                                                         \
    static const TIdReplyClassInfo info{u## #Name, ParentClass::ClassInfo(),                                 \
                                        [](TCollection* ACollection, TIdReplies* AReplyTexts) -> TIdReply* { \
                                          return new Name(ACollection, AReplyTexts);                         \
                                        },                                                                   \
                                        &Name::IsEndMarker};                                                 \
    return &info;                                                                                            \
  }

class TIdReply : public TCollectionItem {
public:
  static TIdReplyClass ClassInfo();

  // Joins ACollection when given; AReplyTexts (may be null, and is not owned)
  // supplies the lines of a reply that gets a code without text.
  explicit TIdReply(TCollection* ACollection = nullptr, TIdReplies* AReplyTexts = nullptr);

  // Whether ALine ends a reply of this form; false in the base.
  static bool IsEndMarker(const String& ALine);

  const String& Code() const { return FCode; }
  // A code equal to the current one changes nothing. An invalid code raises
  // EIdException "Reply Code is not valid: %s"; a code another reply of the
  // same collection has raises EIdException "Reply Code already exists: %s".
  // Otherwise the reply is cleared and the code stored.
  void SetCode(const String& AValue);
  // The code as a number; 0 when it is not a decimal number (digits only, at
  // most nine).
  int32_t NumericCode() const;
  void SetNumericCode(int32_t AValue);
  TStrings* Text() { return &FText; }
  const TStrings* Text() const { return &FText; }
  // Copies the lines; null empties them.
  void SetText(const TStrings* AValue);

  // The reply as it goes on the wire. The list returned is the reply's own and
  // is rebuilt by every call.
  virtual TStrings* FormattedReply();
  // Parses wire lines into code and text (null: no lines).
  virtual void SetFormattedReply(const TStrings* AValue) = 0;

  // Empties the lines and the code.
  virtual void Clear();
  // Raises the exception of this reply form for this reply.
  virtual void RaiseReplyError() = 0;
  // The reply carries something: in the base, a code.
  virtual bool ReplyExists() const;
  // Sets the code, then the lines (AText split at its line breaks).
  void SetReply(int32_t ACode, const String& AText);
  virtual void SetReply(const String& ACode, const String& AText);
  // A reply without lines takes those of the first other reply with the same
  // code in its reply texts.
  void UpdateText();

  TIdReplies* ReplyTexts() const { return FReplyTexts; }
  // Code, a blank and the first line; the code alone without lines.
  String DisplayName() const override;

protected:
  // Copies code and lines into another reply.
  void AssignTo(TPersistent* ADest) override;
  // Empties the formatted-reply list and returns it.
  TStrings* FormattedLines();
  virtual bool IsValidCode(const String& ACode) const;

  // The lines of a line protocol reply as one text: every line followed by
  // CR LF, the message of a reply exception.
  String TextAsMessage() const { return FText.Text(); }
  // The value of a code of 1 to 9 decimal digits; -1 for any other text.
  static int32_t DecimalValue(const String& ACode);

private:
  String FCode;
  TStringList FFormattedReply;
  TIdReplies* FReplyTexts = nullptr;
  TStringList FText;
};

// Known replies of one form, owned by a component (or by nobody).
class TIdReplies : public TCollectionOf<TIdReply, TOwnedCollection> {
  using TBase = TCollectionOf<TIdReply, TOwnedCollection>;

public:
  // AReplyClass makes the items; a null class raises EArgumentException, an
  // abstract one leaves Add unable to make items (EInvalidOperation).
  TIdReplies(TPersistent* AOwner, TIdReplyClass AReplyClass);

  TIdReplyClass ReplyClass() const { return FReplyClass; }

  using TBase::Add;
  // A new reply with SetReply; when that fails the reply is deleted again and
  // the failure passed on.
  TIdReply* Add(int32_t ACode, const String& AText);
  TIdReply* Add(const String& ACode, const String& AText);

  // The first reply with exactly this code other than AIgnore; null when none
  // and always for an empty code.
  virtual TIdReply* Find(const String& ACode, const TIdReply* AIgnore = nullptr) const;
  // Gives a reply without lines those of the first other reply with its code.
  virtual void UpdateText(TIdReply* AReply);

private:
  TIdReplyClass FReplyClass;
};

} // namespace bw
