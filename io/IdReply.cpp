/*
 * Implements the base reply and its collection. SetCode guards every code change with the form's
 * IsValidCode and a uniqueness check across the owning collection, and only then clears the reply,
 * so a code is always set before its lines. DecimalValue is the one strict parse that NumericCode
 * and the forms' code checks share. TIdReplies makes items through the reply class's Make, and
 * Find with UpdateText lets a reply given only a code borrow the lines of a known reply with that
 * code.
 */
#include "io/IdReply.h"

#include <memory>

#include "core/IdResourceStrings.h"
#include "platform/Format.h"

namespace bw {

bool TIdReplyClassInfo::InheritsFrom(const TIdReplyClassInfo* ABase) const {
  // Walks the Parent links up to the root form, whose Parent is null; a form counts as inheriting
  // from itself.
  for (const TIdReplyClassInfo* c = this; c; c = c->Parent) {
    if (c == ABase) return true;
  }
  return false;
}

// --- TIdReply ------------------------------------------------------------------

TIdReplyClass TIdReply::ClassInfo() {
  // A function-local static: the address returned is the same on every call, which is what
  // InheritsFrom compares.
  static const TIdReplyClassInfo info{u"TIdReply", nullptr, nullptr, &TIdReply::IsEndMarker};
  return &info;
}

TIdReply::TIdReply(TCollection* ACollection, TIdReplies* AReplyTexts)
    : TCollectionItem(ACollection), FReplyTexts(AReplyTexts) {}

bool TIdReply::IsEndMarker(const String&) { return false; }

void TIdReply::SetCode(const String& AValue) {
  if (AValue == FCode) return;
  // IsValidCode is virtual and the base accepts everything, so only a form that overrides it
  // refuses codes.
  if (!IsValidCode(AValue)) throw EIdException(Format(RSReplyInvalidCode, {AValue}));
  // Only the replies of one collection must differ; a reply outside it (a
  // connection's last result, say) may carry any code its texts also have.
  if (!AValue.empty() && Collection()) {
    for (int32_t i = 0; i < Collection()->Count(); ++i) {
      auto* other = dynamic_cast<TIdReply*>(Collection()->Items(i));
      if (other && other != this && other->FCode == AValue) {
        throw EIdException(Format(RSReplyCodeAlreadyExists, {AValue}));
      }
    }
  }
  // Reached only after both checks pass, so a refused code leaves the old code and lines as they
  // were.
  Clear();
  FCode = AValue;
}

int32_t TIdReply::DecimalValue(const String& ACode) {
  // Only plain decimal digits count: a code on the wire is never signed, hex
  // or padded, and "25a" must not read as a number. Nine digits always fit.
  if (ACode.empty() || ACode.size() > 9) return -1;
  int32_t value = 0;
  for (Char c : ACode) {
    if (c < u'0' || c > u'9') return -1;
    // For "250" the value goes 2, 25, 250; nine nines stay below the int32_t maximum.
    value = value * 10 + (c - u'0');
  }
  return value;
}

int32_t TIdReply::NumericCode() const {
  const int32_t value = DecimalValue(FCode);
  // An empty or non-decimal code gives 0, just as the code "0" does.
  return value < 0 ? 0 : value;
}

void TIdReply::SetNumericCode(int32_t AValue) { SetCode(IntToStr(AValue)); }

void TIdReply::SetText(const TStrings* AValue) {
  // Without this, a reply's own list would be cleared before the copy from it and every line lost.
  if (AValue == &FText) return;
  FText.Clear();
  if (AValue) FText.AddStrings(*AValue);
}

TStrings* TIdReply::FormattedLines() {
  FFormattedReply.Clear();
  return &FFormattedReply;
}

TStrings* TIdReply::FormattedReply() { return FormattedLines(); }

bool TIdReply::IsValidCode(const String&) const { return true; }

void TIdReply::Clear() {
  FText.Clear();
  FCode.clear();
}

bool TIdReply::ReplyExists() const { return !FCode.empty(); }

void TIdReply::SetReply(int32_t ACode, const String& AText) { SetReply(IntToStr(ACode), AText); }

void TIdReply::SetReply(const String& ACode, const String& AText) {
  SetCode(ACode);
  FText.SetText(AText);
}

void TIdReply::UpdateText() {
  if (FReplyTexts) FReplyTexts->UpdateText(this);
}

String TIdReply::DisplayName() const {
  if (FText.Count() > 0) return FCode + u" " + FText[0];
  return FCode;
}

void TIdReply::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TIdReply*>(ADest);
  if (!dest) {
    TCollectionItem::AssignTo(ADest);
    return;
  }
  if (dest == this) return;
  // The code first: setting it clears the lines.
  dest->SetCode(FCode);
  dest->SetText(&FText);
}

// --- TIdReplies ----------------------------------------------------------------

namespace {

TCollection::TItemFactory ReplyFactory(TIdReplyClass AReplyClass) {
  if (!AReplyClass) throw EArgumentException(RSReplyClassRequired);
  // An abstract form has no Make; the empty factory leaves the collection unable to make items.
  if (!AReplyClass->Make) return {};
  return [AReplyClass](TCollection* ACollection) -> TCollectionItem* {
    return AReplyClass->Make(ACollection, nullptr);
  };
}

} // namespace

TIdReplies::TIdReplies(TPersistent* AOwner, TIdReplyClass AReplyClass)
    : TBase(AOwner, ReplyFactory(AReplyClass)), FReplyClass(AReplyClass) {}

TIdReply* TIdReplies::Add(int32_t ACode, const String& AText) { return Add(IntToStr(ACode), AText); }

TIdReply* TIdReplies::Add(const String& ACode, const String& AText) {
  // The unique_ptr deletes the new item if SetReply throws on an invalid or duplicate code.
  std::unique_ptr<TIdReply> reply(Add());
  reply->SetReply(ACode, AText);
  return reply.release();
}

TIdReply* TIdReplies::Find(const String& ACode, const TIdReply* AIgnore) const {
  // An empty code would otherwise match every reply that has no code yet.
  if (ACode.empty()) return nullptr;
  for (int32_t i = 0; i < Count(); ++i) {
    TIdReply* reply = Items(i);
    if (reply != AIgnore && reply->Code() == ACode) return reply;
  }
  return nullptr;
}

void TIdReplies::UpdateText(TIdReply* AReply) {
  // Only a reply with no lines is filled; passing AReply as AIgnore keeps Find from returning the
  // reply being filled.
  if (!AReply || AReply->Text()->Count() > 0) return;
  if (TIdReply* source = Find(AReply->Code(), AReply)) AReply->SetText(source->Text());
}

} // namespace bw
