// Replies whose lines begin with a three-digit code: "NNN-text" continues a
// reply, "NNN text" (or a line of three characters) ends it. Also the
// exception such a reply raises, carrying the code. A reply takes the lines it
// is given; the connection that reads them from the peer bounds their number
// (TIdTCPConnection::MaxReplyLines, IdMaxReplyLinesDefault lines unless set).
#pragma once

#include <cstdint>

#include "io/IdReply.h"

namespace bw {

class EIdReplyRFCError : public EIdReplyError {
public:
  using EIdReplyError::EIdReplyError;
  // The message is AReplyMessage, ErrorCode is AErrorCode.
  EIdReplyRFCError(int32_t AErrorCode, const String& AReplyMessage)
      : EIdReplyError(AReplyMessage), FErrorCode(AErrorCode) {}
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdReplyRFCError(AMsg); }

  int32_t ErrorCode() const { return FErrorCode; }

private:
  int32_t FErrorCode = 0;
};

class TIdReplyRFC : public TIdReply {
public:
  BW_REPLY_CLASS(TIdReplyRFC, TIdReply)

  explicit TIdReplyRFC(TCollection* ACollection = nullptr, TIdReplies* AReplyTexts = nullptr)
      : TIdReply(ACollection, AReplyTexts) {}

  // True for a line shorter than 4 characters or with a blank as its 4th.
  static bool IsEndMarker(const String& ALine);

  // Without a numeric code, the lines as they are; a code without lines alone;
  // otherwise "NNN-line" for every line but the last and "NNN line" for it.
  TStrings* FormattedReply() override;
  // Clears the reply; the code is the first line's first 3 characters,
  // trimmed, and every line gives its text from the 5th character on.
  void SetFormattedReply(const TStrings* AValue) override;
  // EIdReplyRFCError with the numeric code and the lines, each followed by
  // CR LF, as the message.
  void RaiseReplyError() override;
  // A numeric code of 1 or more, or at least one line.
  bool ReplyExists() const override;

protected:
  // Copies the numeric code (none when the source has none) and the lines.
  void AssignTo(TPersistent* ADest) override;
  // A number from 100 to 999, or an empty or blank code.
  bool IsValidCode(const String& ACode) const override;
};

} // namespace bw
