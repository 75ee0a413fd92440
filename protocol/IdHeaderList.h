// TIdHeaderList: message headers as the ordered physical lines of the wire
// ("Name: value"), with case-insensitive lookup by name, unfolding of
// continuation lines when a value is read, folding when one is written, the
// parameters inside a value, and conversion to and from plain name=value
// lists. Every header block of the HTTP client is one of these.
//
// A logical header is a line holding the separator followed by its
// continuation lines, each beginning with a space or a tab. A line's name is
// the text before the first separator, taken as it stands (not trimmed).
#pragma once

#include <cstdint>

#include "core/IdException.h"
#include "protocol/IdGlobalProtocols.h"
#include "platform/StringList.h"
#include "platform/System.h"

namespace bw {

inline constexpr Char RSHeaderValueLineBreak[] =
    u"Header %s: a line break inside a value must be CR LF followed by a blank";
inline constexpr Char RSHeaderComposedLineBreak[] = u"Header %s: a value sent on the wire holds a line break";
inline constexpr Char RSHeaderComposedNoName[] = u"Header line without a name: %s";

// A header value that would break the header block apart: a line break that
// is not a fold, or any line break in a value about to be sent.
BW_DECLARE_ID_EXCEPTION(EIdHeaderValueError, EIdException)

// Wraps ALine into pieces no wider than AMaxCol where it can: it breaks after
// one of ABreakChars (outside double quotes), inserting ABreakStr, and keeps a
// break that is already there (ABreakStr found in the text). Break characters,
// CR and LF right after a break are dropped.
String FoldText(const String& ALine, const String& ABreakStr, const String& ABreakChars, int32_t AMaxCol);

class TIdHeaderList : public TStringList {
public:
  // FoldLength is 2147483647 for QuoteHTTP (HTTP values are never broken at a
  // column) and 78 otherwise.
  explicit TIdHeaderList(TIdHeaderQuotingType AQuoteType);

  // The text between name and value on writing (": "); on reading, the same
  // with trailing blanks removed (":") is searched for. Hides the base's
  // one-character separator, which the base's own helpers keep as ':'.
  const String& NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(const String& AValue);
  bool UnfoldLines() const { return FUnfoldLines; }
  void SetUnfoldLines(bool AValue) { FUnfoldLines = AValue; }
  bool FoldLines() const { return FFoldLines; }
  void SetFoldLines(bool AValue) { FFoldLines = AValue; }
  int32_t FoldLength() const { return FFoldLinesLength; }
  void SetFoldLength(int32_t AValue) { FFoldLinesLength = AValue; }
  TIdHeaderQuotingType QuoteType() const { return FQuoteType; }

  // The name of the physical line at AIndex; empty for a line without the
  // separator (a continuation line).
  String Names(int32_t AIndex) const override;
  // The unfolded, trimmed value of the first logical header named AName (ASCII
  // case ignored); empty when there is none.
  String Values(const String& AName) const override;
  // Replaces the first logical header named AName (its continuation lines
  // included) in place, or appends one; an empty value removes it. A line
  // break in AValue other than a fold (CR LF and a space or tab) raises
  // EIdHeaderValueError and leaves the list as it was.
  void SetValues(const String& AName, const String& AValue) override;
  // The first physical line named AName from the top; -1 when none.
  int32_t IndexOfName(const String& AName) const override;

  // One parameter inside the value of header AName, and everything after the
  // value's main item.
  String Params(const String& AName, const String& AParam) const;
  void SetParams(const String& AName, const String& AParam, const String& AValue);
  String AllParams(const String& AName) const;
  void SetAllParams(const String& AName, const String& AValue);

  // Appends one header (a second one when the name is there already); nothing
  // when the name or the value is empty. Line breaks as for SetValues.
  void AddValue(const String& AName, const String& AValue);
  // From another header list the lines are copied unchanged; from any other
  // list the name=value entries are added as AddStdValues does.
  void AddStrings(const TStrings& AStrings) override;
  void AddStdValues(const TStrings& ASrc);
  // Appends to ADest "name=value" for each logical header, unfolded.
  void ConvertToStdValues(TStrings* ADest) const;
  // Appends to ADest the unfolded value of every header named AName, in order.
  void Extract(const String& AName, TStrings* ADest) const;

protected:
  // A plain string list is filled with "name=value" entries.
  void AssignTo(TPersistent* ADest) override;

private:
  // Whether the physical line has the name, without copying it.
  bool LineHasName(const String& ALine, const String& AName) const;
  // The value of the logical header at VIndex; VIndex moves past it.
  String ReadValue(int32_t& VIndex) const;
  void SkipValue(int32_t& VIndex) const;
  void DeleteContinuationLines(int32_t AIndex);
  // Folds AName + separator + AValue and puts the pieces at AIndex.
  void FoldAndInsert(int32_t AIndex, const String& AName, const String& AValue);
  TIdHeaderQuotingType QuoteTypeFor(const String& AName) const;
  const String& TrimmedSeparator() const { return FTrimmedSeparator; }

  String FNameValueSeparator = u": ";
  String FTrimmedSeparator = u":";
  bool FUnfoldLines = true;
  bool FFoldLines = true;
  int32_t FFoldLinesLength;
  TIdHeaderQuotingType FQuoteType;
};

} // namespace bw
