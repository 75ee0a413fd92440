// A read-only stream that produces a multipart/form-data body from a list of
// fields while it is read: text fields as the bytes of their charset (UTF-8
// unless the caller names another), in a transfer encoding only when the
// caller asks for one, and stream or file fields whose data is read from
// their streams piece by piece (only quoted-printable and Base64 parts are
// encoded into memory first). Its size is known before the body is produced,
// and seeking back to the start produces the same body again, so a request
// can be sent twice.
//
// The boundary is random for every stream. Part data that happens to contain
// it, and a file whose size changed since the size was reported, fail the
// read with an exception rather than produce a body that a receiver would cut
// or that disagrees with its announced length.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/IdBytes.h"
#include "core/IdException.h"
#include "core/IdStreamRoutines.h"
#include "platform/Collections.h"
#include "platform/Streams.h"

namespace bw {

BW_DECLARE_ID_EXCEPTION(EIdInvalidObjectType, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdUnsupportedTransfer, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdUnsupportedEncoding, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdUnsupportedOperation, EIdException)
// The data of a field changed size after the body's size was reported.
BW_DECLARE_ID_EXCEPTION(EIdFormDataSizeChanged, EIdException)
// The data of a field holds the boundary line.
BW_DECLARE_ID_EXCEPTION(EIdFormDataBoundaryInData, EIdException)

class TIdFormDataField : public TCollectionItem {
public:
  explicit TIdFormDataField(TCollection* ACollection);
  ~TIdFormDataField() override;

  // Only the last component of the name is kept.
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& AValue);
  const String& Charset() const { return FCharset; }
  void SetCharset(const String& AValue) { FCharset = AValue; }
  // An empty value becomes the file name's MIME type (application/octet-stream
  // without a file name). A charset parameter moves into Charset; without one
  // Charset stays as it is.
  const String& ContentType() const { return FContentType; }
  void SetContentType(const String& AValue);
  // Empty, 7bit, 8bit, binary, quoted-printable or base64 (case ignored);
  // anything else raises EIdUnsupportedTransfer.
  const String& ContentTransfer() const { return FContentTransfer; }
  void SetContentTransfer(const String& AValue);
  const String& FieldName() const { return FFieldName; }
  void SetFieldName(const String& AValue) { FFieldName = AValue; }
  // EIdInvalidObjectType for a text field; assigning no stream raises it too.
  // The field does not own an assigned stream.
  TStream* FieldStream() const;
  void SetFieldStream(TStream* AValue);
  // EIdInvalidObjectType for a stream field.
  const String& FieldValue() const;
  void SetFieldValue(const String& AValue);
  bool CanFreeFieldStream() const { return FCanFreeFieldStream; }
  void SetCanFreeFieldStream(bool AValue) { FCanFreeFieldStream = AValue; }
  const String& HeaderCharSet() const { return FHeaderCharSet; }
  void SetHeaderCharSet(const String& AValue) { FHeaderCharSet = AValue; }
  // 'Q', 'B' or '8' (the names in the charset's bytes, as browsers send them);
  // anything else raises EIdUnsupportedEncoding. New fields use '8' with UTF-8.
  Char HeaderEncoding() const { return FHeaderEncoding; }
  void SetHeaderEncoding(Char AValue);

  bool HasStream() const { return FFieldStream != nullptr; }

  // The part header, one character per byte, ending with the empty line.
  String FormatHeader(const String& ABoundary) const;
  // The position of the transfer encoding in the list above; -1 for none.
  int TransferIndex() const;
  // The charset the part's Content-Type names: Charset, except that a text
  // value in UTF-8 (named or by default) names it only when it holds more
  // than ASCII and is not sent as 7bit.
  String LabelCharset() const;

private:
  void FreeOwnedStream();

  String FFileName;
  String FCharset;
  String FContentType;
  String FContentTransfer;
  String FFieldName;
  TStream* FFieldStream = nullptr;
  String FFieldValue;
  bool FCanFreeFieldStream = false;
  String FHeaderCharSet = u"UTF-8";
  Char FHeaderEncoding = u'8';
};

class TIdMultiPartFormDataStream;

class TIdFormDataFields : public TCollection {
public:
  explicit TIdFormDataFields(TIdMultiPartFormDataStream* AParentStream);
  TIdFormDataField* Add();
  TIdFormDataField* Items(int32_t AIndex) const;
  TIdMultiPartFormDataStream* ParentStream() const { return FParentStream; }

private:
  TIdMultiPartFormDataStream* FParentStream;
};

class TIdMultiPartFormDataStream : public TIdBaseStream {
public:
  TIdMultiPartFormDataStream();
  ~TIdMultiPartFormDataStream() override;

  // A text field: content type text/plain (or AContentType through the field's
  // rule), its value in ACharset (UTF-8 when empty), no transfer encoding.
  TIdFormDataField* AddFormField(const String& AFieldName, const String& AFieldValue,
                                 const String& ACharset = {}, const String& AContentType = {},
                                 const String& AFileName = {});
  // A field whose data is read from the caller's stream, which must outlive
  // the form; transfer binary; content type from the file name when none is
  // given. No stream raises EIdInvalidObjectType.
  TIdFormDataField* AddFormField(const String& AFieldName, const String& AContentType, const String& ACharset,
                                 TStream* AFieldValue, const String& AFileName = {});
  // The stream form for a stream object; any other object raises
  // EIdInvalidObjectType.
  TIdFormDataField* AddObject(const String& AFieldName, const String& AContentType, const String& ACharset,
                              TObject* AFileData, const String& AFileName = {});
  // A field with the named file's content, opened now with other writers kept
  // out and read when its part is produced; transfer binary.
  TIdFormDataField* AddFile(const String& AFieldName, const String& AFileName,
                            const String& AContentType = {});
  void Clear();

  const String& Boundary() const { return FBoundary; }
  const String& RequestContentType() const { return FRequestContentType; }
  TIdFormDataFields* Fields() const { return FFields.get(); }

  // The whole body's length, computed without producing it.
  int64_t Size() override;

protected:
  int32_t DoRead(TIdBytes& VBuffer, int32_t AOffset, int32_t ACount) override;
  int32_t DoWrite(const TIdBytes& ABuffer, int32_t AOffset, int32_t ACount) override;
  int64_t DoSeek(int64_t AOffset, TSeekOrigin AOrigin) override;
  void DoSetSize(int64_t ANewSize) override;

private:
  int64_t CalculateSize();
  void ResetReading();
  void StartPart();
  void EndPart();
  int64_t ReadPartData(uint8_t* ABuffer, int64_t ACount);
  void CheckForBoundary(const uint8_t* AData, size_t ALength);
  void AppendToBuffer(const String& AText);

  std::unique_ptr<TStream> FOwnedInput;
  TStream* FInputStream = nullptr;
  String FBoundary;
  String FRequestContentType;
  int32_t FCurrentItem = 0;
  bool FInitialized = false;
  TIdBytes FInternalBuffer;
  size_t FBufferStart = 0; // bytes of FInternalBuffer already handed out
  int64_t FPosition = 0;
  int64_t FSize = 0;
  std::unique_ptr<TIdFormDataFields> FFields;

  // The data lengths the last size computation found, per field; a part's
  // data must have that length when it is produced.
  std::vector<int64_t> FDataSizes;
  int64_t FPartRemaining = 0;
  bool FPartTail = true;     // "\r\n" follows the part's data
  std::string FBoundaryLine; // "--" and the boundary, 8-bit
  std::string FScanTail;     // the end of the data scanned so far in this part
  bool FClosed = false;      // the closing line has been produced
};

} // namespace bw
