// The multipart/form-data body stream and its fields.
#include "mime/IdMultipartFormData.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>

#include "core/IdTextEncoding.h"
#include "protocol/IdGlobalProtocols.h"
#include "protocol/IdMimeTable.h"
#include "mime/IdCoderHeader.h"
#include "mime/IdCoderMIME.h"
#include "mime/IdCoderQuotedPrintable.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// The transfer names a part may use. Their positions are the indices that the constants below and
// TransferIndex work with: 7bit 0, 8bit 1, binary 2, quoted-printable 3, base64 4. Reordering the
// list changes what those constants mean.
const char16_t* const kTransfers[] = {u"7bit", u"8bit", u"binary", u"quoted-printable", u"base64"};
constexpr int kTransfer7Bit = 0;
constexpr int kTransferBinary = 2;
constexpr int kTransferQP = 3;
constexpr int kTransferBase64 = 4;

// Matches ignoring case, so "BASE64" gives 4. An empty string gives -1, which means no
// Content-Transfer-Encoding line. Any other name gives -2, which SetContentTransfer rejects.
int IndexOfTransfer(const String& AValue) {
  if (AValue.empty()) return -1;
  for (int i = 0; i < 5; ++i) {
    if (SameText(AValue, kTransfers[i])) return i;
  }
  return -2;
}

// Either separator counts, so "C:\docs/a.txt" gives "a.txt" and "a\b" gives "b". A name that ends
// in a separator gives an empty string.
String LastPathComponent(const String& AName) {
  const size_t slash = AName.find_last_of(u"/\\");
  return slash == String::npos ? AName : AName.substr(slash + 1);
}

// A name inside a quoted parameter: a quote, CR or LF would end the parameter
// or the header line, so they are written as browsers write them.
String EscapeParamName(const String& AName) {
  // As an example, a"b becomes a%22b. Every other character, '%' included, is copied unchanged.
  String out;
  out.reserve(AName.size());
  for (Char c : AName) {
    if (c == u'"') {
      out += u"%22";
    } else if (c == u'\r') {
      out += u"%0D";
    } else if (c == u'\n') {
      out += u"%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// A charset as a parameter value: bare when it is a token ("UTF-8"), the form
// every form reader takes, and in quotes otherwise.
String CharsetParam(const String& ACharset) {
  // Escaping first keeps a quote or line break from ending the header. A value stays bare only if
  // every character is visible ASCII and no separator: "UTF-8" stays as it is, while "my set" has
  // a space and becomes "\"my set\"".
  const String escaped = EscapeParamName(ACharset);
  const bool token = !escaped.empty() && std::all_of(escaped.begin(), escaped.end(), [](Char c) {
    return c > u' ' && c < 0x7F && std::u16string_view(u"()<>@,;:\\\"/[]?=").find(c) == String::npos;
  });
  return token ? escaped : u"\"" + escaped + u"\"";
}

// Both spellings count as UTF-8, so LabelCharset drops the label on ASCII text whichever one the
// caller used.
bool IsUTF8Charset(const String& ACharset) {
  return SameText(ACharset, u"UTF-8") || SameText(ACharset, u"UTF8");
}

// Tests UTF-16 units, so any Latin-1 letter, other script or surrogate pair counts as non-ASCII.
bool IsASCII(const String& AText) {
  return std::all_of(AText.begin(), AText.end(), [](Char c) { return c < 0x80; });
}

// A caller's header value on one line.
String OneLine(const String& AValue) {
  // Each break becomes a space rather than being removed, so "text/plain\r\nX: y" becomes
  // "text/plain  X: y" and cannot start a header of its own.
  String out = AValue;
  for (Char& c : out) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  return out;
}

// A boundary nobody can guess: 32 letters and digits from the system's
// random source.
String NewBoundary() {
  // There are 62 symbols, and each random byte picks one by its value modulo 62: byte 200 gives
  // 200 % 62 = 14, which is 'E'.
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  uint8_t random[32];
  size_t got = 0;
  // getrandom may fill fewer bytes than asked, so the loop carries on from the count already
  // filled. An error or a zero return ends it.
  while (got < sizeof(random)) {
    const ssize_t n = ::getrandom(random + got, sizeof(random) - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // If the system source stopped part-way, all 32 bytes are drawn again from std::random_device
  // instead of keeping the partial result.
  if (got < sizeof(random)) {
    std::random_device device;
    for (uint8_t& b : random) b = static_cast<uint8_t>(device());
  }
  // The eight dashes and 32 symbols give a 40-character boundary. The lines in the body put "--"
  // in front of it, and the closing line also adds "--" after it.
  String boundary = u"--------";
  for (uint8_t b : random) boundary += static_cast<Char>(kAlphabet[b % 62]);
  return boundary;
}

// The encoding that turns a text value into bytes, used unless the part goes as 7bit.
IIdTextEncodingPtr TextEncodingOf(const TIdFormDataField* AField) {
  // Without a charset the value goes out in UTF-8, which keeps every
  // character; a single-byte default would lose all beyond Latin-1.
  return EncodingForCharset(AField->Charset().empty() ? String(u"UTF-8") : AField->Charset());
}

// A stream goes out byte for byte when it has no transfer or 7bit, 8bit or binary (indices -1 to
// 2). Its length is then simply the stream's Size. Only quoted-printable and base64 streams go
// through WritePartData.
bool IsDirectStream(const TIdFormDataField* AField) {
  return AField->HasStream() && AField->TransferIndex() <= kTransferBinary;
}

// Decides whether the quoted-printable output's own final line break can end the part's data.
bool IsLineBreak(uint8_t AByte) { return AByte == '\r' || AByte == '\n'; }

// The data of a part that is not read straight from the field's stream,
// written to ADest: a text value in its charset and transfer encoding, or a
// stream's content in quoted-printable or Base64 (its position kept).
// Returns whether "\r\n" must follow the data before the next boundary:
// quoted-printable data ends with a line break of its own, which serves as
// that one unless the source itself ended with a line break (which the
// encoded data then stands for).
bool WritePartData(const TIdFormDataField* AField, TStream* ADest) {
  const int transfer = AField->TransferIndex();
  if (AField->HasStream()) {
    TStream* source = AField->FieldStream();
    // The data is always encoded from offset 0. The caller's position is put back afterwards
    // because the same stream is read once for the size and again each time the body is produced.
    const int64_t saved = source->Position();
    const int64_t size = source->Size();
    bool tail = true;
    // Only quoted-printable looks at the last byte. For base64 or an empty stream, tail stays
    // true. A file ending in '\n' gives true and one ending in 'x' gives false, because then the
    // encoder's own closing break acts as the separator.
    if (transfer == kTransferQP && size > 0) {
      uint8_t last = 0;
      source->Seek(size - 1, soBeginning);
      source->ReadBuffer(&last, 1);
      tail = IsLineBreak(last);
    }
    source->Seek(0, soBeginning);
    if (transfer == kTransferQP) {
      TIdEncoderQuotedPrintable().Encode(source, ADest);
    } else {
      TIdEncoderMIME().Encode(source, ADest);
    }
    source->Seek(saved, soBeginning);
    return tail;
  }
  const String& value = AField->FieldValue();
  // An empty value writes nothing, and its part is followed only by the "\r\n" separator.
  if (value.empty()) return true;
  // Only 7bit promises bytes below 128; without a transfer encoding the bytes
  // of the charset go as they are.
  const TIdBytes bytes = transfer == kTransfer7Bit ? SharedASCIIEncoding()->GetBytes(value)
                                                   : TextEncodingOf(AField)->GetBytes(value);
  // A value whose encoding yields no bytes is treated like an empty one.
  if (bytes.empty()) return true;
  if (transfer == kTransferQP || transfer == kTransferBase64) {
    TBytesStream source(bytes);
    if (transfer == kTransferQP) {
      TIdEncoderQuotedPrintable().Encode(&source, ADest);
      // Works as for streams: "abc" returns false, and "abc\n" returns true, so "\r\n" is added
      // after the encoded text.
      return IsLineBreak(bytes.back());
    }
    TIdEncoderMIME().Encode(&source, ADest);
  } else {
    // 8bit, binary and no transfer at all write the charset's bytes unchanged.
    ADest->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  return true;
}

} // namespace

// --- TIdFormDataField ---------------------------------------------------------------

TIdFormDataField::TIdFormDataField(TCollection* ACollection) : TCollectionItem(ACollection) {}

// The stream is deleted only when the field owns it, as one made by AddFile does.
TIdFormDataField::~TIdFormDataField() { FreeOwnedStream(); }

// Runs before a new value or stream replaces the old one. An owned stream is deleted and a
// caller's stream is only let go. The flag resets, so a later stream is not deleted unless
// SetCanFreeFieldStream(true) is called again.
void TIdFormDataField::FreeOwnedStream() {
  if (FCanFreeFieldStream) delete FFieldStream;
  FFieldStream = nullptr;
  FCanFreeFieldStream = false;
}

void TIdFormDataField::SetFileName(const String& AValue) { FFileName = LastPathComponent(AValue); }

// "text/plain; charset=ISO-8859-1" stores "text/plain" and sets Charset to ISO-8859-1. An empty
// type needs FFileName already set to be taken from the MIME table, which is why the Add methods
// set the file name first.
void TIdFormDataField::SetContentType(const String& AValue) {
  String type = AValue;
  if (type.empty())
    type = FFileName.empty() ? String(u"application/octet-stream") : GetMIMETypeFromFile(FFileName);
  // No charset is assumed for a text type: a file's bytes are not looked at
  // before they are sent, and a us-ascii label on UTF-8 text would be wrong.
  String charset;
  // When a charset is found, it moves into FCharset and the type keeps the rest. Without one, the
  // type stays as given and FCharset keeps its earlier value.
  const String without = RemoveHeaderSubItem(type, u"charset", charset, QuoteMIME);
  if (!charset.empty()) {
    FCharset = charset;
    type = without;
  }
  FContentType = type;
}

void TIdFormDataField::SetContentTransfer(const String& AValue) {
  // Only -2 is refused, so an empty string clears the transfer and drops its header line. The name
  // is stored as written, so "BASE64" keeps its case in the header.
  if (IndexOfTransfer(AValue) == -2) {
    EIdUnsupportedTransfer::Toss(
        u"Unsupported transfer type. You can assign only an empty string or one of the "
        u"following values: 7bit, 8bit, binary, quoted-printable, base64.");
  }
  FContentTransfer = AValue;
}

// Worked out again from the stored name on each call.
int TIdFormDataField::TransferIndex() const { return IndexOfTransfer(FContentTransfer); }

// A stream field, or a text field in a charset other than UTF-8 such as ISO-8859-1, names its
// charset as set, and nothing if it is empty. Text "abc" in UTF-8 gets no label. "Zürich" with no
// charset and no transfer gets "UTF-8", and the same value sent as 7bit gets none.
String TIdFormDataField::LabelCharset() const {
  if (HasStream() || !(FCharset.empty() || IsUTF8Charset(FCharset))) return FCharset;
  // ASCII reads the same in UTF-8 and in whatever a form reader assumes, and
  // 7bit sends nothing else.
  if (IsASCII(FFieldValue) || TransferIndex() == kTransfer7Bit) return String();
  return FCharset.empty() ? String(u"UTF-8") : FCharset;
}

// Raised when the stream of a text field or the value of a stream field is asked for, when a null
// stream is assigned, and when an added object is not a stream.
static const char16_t kInvalidObjectType[] =
    u"Unsupported object type. You can assign only one of the following "
    u"types or their descendants: TStrings, TStream.";

TStream* TIdFormDataField::FieldStream() const {
  if (!FFieldStream) EIdInvalidObjectType::Toss(kInvalidObjectType);
  return FFieldStream;
}

// Giving the same stream again does nothing, so an owned stream is not freed and then kept.
// Clearing the value makes HasStream the single sign of a stream field. Ownership is reset by
// FreeOwnedStream, so AddFile sets it only after this call.
void TIdFormDataField::SetFieldStream(TStream* AValue) {
  if (!AValue) EIdInvalidObjectType::Toss(kInvalidObjectType);
  if (AValue == FFieldStream) return;
  FreeOwnedStream();
  FFieldValue.clear();
  FFieldStream = AValue;
}

// Legal only while no stream is set; HasStream tells which accessor may be used.
const String& TIdFormDataField::FieldValue() const {
  if (FFieldStream) EIdInvalidObjectType::Toss(kInvalidObjectType);
  return FFieldValue;
}

// Any stream, owned or not, is let go, which turns the field into a text field.
void TIdFormDataField::SetFieldValue(const String& AValue) {
  FreeOwnedStream();
  FFieldValue = AValue;
}

void TIdFormDataField::SetHeaderEncoding(Char AValue) {
  if (AValue != u'Q' && AValue != u'B' && AValue != u'8') {
    EIdUnsupportedEncoding::Toss(
        u"Unsupported encoding. You can assign only one of the following values: Q, B, 8.");
  }
  FHeaderEncoding = AValue;
}

// For a text field "f" with file name "a.txt" and value "abc", with boundary B, this gives
// "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nContent-Type:
// text/plain\r\n\r\n". The name and file name are escaped before EncodeHeaderText sees them.
String TIdFormDataField::FormatHeader(const String& ABoundary) const {
  auto encode = [&](const String& AName) {
    return EncodeHeaderText(EscapeParamName(AName), String(), FHeaderEncoding, FHeaderCharSet);
  };
  String header =
      u"--" + ABoundary + u"\r\nContent-Disposition: form-data; name=\"" + encode(FFieldName) + u"\"";
  if (!FFileName.empty()) header += u"; filename=\"" + encode(FFileName) + u"\"";
  header += u"\r\n";
  if (!FContentType.empty()) {
    // The content type passes through OneLine. The transfer name needs no such step, since
    // SetContentTransfer admits only the listed names or an empty string.
    header += u"Content-Type: " + OneLine(FContentType);
    const String charset = LabelCharset();
    if (!charset.empty()) header += u"; charset=" + CharsetParam(charset);
    header += u"\r\n";
  }
  if (!FContentTransfer.empty()) header += u"Content-Transfer-Encoding: " + FContentTransfer + u"\r\n";
  // The empty line ends the part header, and the part's data follows it directly.
  header += u"\r\n";
  return header;
}

// --- TIdFormDataFields ----------------------------------------------------------------

TIdFormDataFields::TIdFormDataFields(TIdMultiPartFormDataStream* AParentStream)
    : TCollection([](TCollection* ACollection) { return new TIdFormDataField(ACollection); }),
      FParentStream(AParentStream) {}

// The cast holds because the collection's item factory creates only TIdFormDataField objects.
TIdFormDataField* TIdFormDataFields::Add() { return static_cast<TIdFormDataField*>(TCollection::Add()); }

TIdFormDataField* TIdFormDataFields::Items(int32_t AIndex) const { return ItemsAs<TIdFormDataField>(AIndex); }

// --- TIdMultiPartFormDataStream ----------------------------------------------------------

TIdMultiPartFormDataStream::TIdMultiPartFormDataStream()
    : FBoundary(NewBoundary()), FFields(std::make_unique<TIdFormDataFields>(this)) {
  // FBoundaryLine holds the 8-bit "--" plus boundary that CheckForBoundary looks for in part data.
  // The boundary is ASCII, so it equals the bytes the body carries.
  FRequestContentType = u"multipart/form-data; boundary=" + FBoundary;
  FBoundaryLine = "--" + Utf8(FBoundary);
}

TIdMultiPartFormDataStream::~TIdMultiPartFormDataStream() = default;

TIdFormDataField* TIdMultiPartFormDataStream::AddFormField(const String& AFieldName,
                                                           const String& AFieldValue, const String& ACharset,
                                                           const String& AContentType,
                                                           const String& AFileName) {
  // Each Add clears FDataSizes, so lengths measured before the list changed are not checked
  // against the new list. StartPart then takes each length as it finds it.
  TIdFormDataField* field = FFields->Add();
  field->SetFieldName(AFieldName);
  field->SetFieldValue(AFieldValue);
  field->SetFileName(AFileName);
  // Defaulting to text/plain here means a text field never takes its type from the file name.
  field->SetContentType(AContentType.empty() ? String(u"text/plain") : AContentType);
  if (!ACharset.empty()) field->SetCharset(ACharset);
  // No transfer encoding: form readers take a part's bytes as they are and
  // seldom decode one, so a quoted-printable "Z=C3=BCrich" would reach the
  // application as written (RFC 7578 asks senders not to use one).
  FDataSizes.clear();
  return field;
}

TIdFormDataField* TIdMultiPartFormDataStream::AddFormField(const String& AFieldName,
                                                           const String& AContentType, const String& ACharset,
                                                           TStream* AFieldValue, const String& AFileName) {
  // Checked before Add, so a null stream leaves no half-made field in the collection.
  if (!AFieldValue) EIdInvalidObjectType::Toss(kInvalidObjectType);
  TIdFormDataField* field = FFields->Add();
  field->SetFieldName(AFieldName);
  field->SetFieldStream(AFieldValue);
  field->SetFileName(AFileName);
  field->SetContentType(AContentType);
  if (!ACharset.empty()) field->SetCharset(ACharset);
  // Binary makes this a direct stream: it is read piece by piece during production, and its length
  // is the stream's Size.
  field->SetContentTransfer(u"binary");
  FDataSizes.clear();
  return field;
}

TIdFormDataField* TIdMultiPartFormDataStream::AddObject(const String& AFieldName, const String& AContentType,
                                                        const String& ACharset, TObject* AFileData,
                                                        const String& AFileName) {
  // dynamic_cast gives null both for a null pointer and for an object that is not a stream, so
  // both raise.
  auto* stream = dynamic_cast<TStream*>(AFileData);
  if (!stream) EIdInvalidObjectType::Toss(kInvalidObjectType);
  return AddFormField(AFieldName, AContentType, ACharset, stream, AFileName);
}

TIdFormDataField* TIdMultiPartFormDataStream::AddFile(const String& AFieldName, const String& AFileName,
                                                      const String& AContentType) {
  // The file is opened before the field is added, so a failed open leaves the collection
  // unchanged.
  auto file = std::make_unique<TIdReadFileExclusiveStream>(AFileName);
  TIdFormDataField* field = FFields->Add();
  try {
    field->SetFieldName(AFieldName);
    field->SetFieldStream(file.get());
    // Ownership passes to the field before release(). If SetFieldStream had thrown, the unique_ptr
    // would still close the file, so exactly one of them owns it at any moment.
    field->SetCanFreeFieldStream(true);
    file.release();
    field->SetFileName(AFileName);
    field->SetContentType(AContentType);
    field->SetContentTransfer(u"binary");
  } catch (...) {
    delete field; // closes the file it owns and leaves the collection
    throw;
  }
  FDataSizes.clear();
  return field;
}

// Removes all fields and all reading state. The boundary, and so RequestContentType, stay the
// same.
void TIdMultiPartFormDataStream::Clear() {
  FOwnedInput.reset();
  FInputStream = nullptr;
  FFields->Clear();
  FInitialized = false;
  FCurrentItem = 0;
  FInternalBuffer.clear();
  FBufferStart = 0;
  FPosition = 0;
  FSize = 0;
  FDataSizes.clear();
  FClosed = false;
}

// A caller's stream that was being read is rewound to 0, and a part encoded into memory is
// dropped. FDataSizes is kept, so producing the body again is checked against the size already
// reported.
void TIdMultiPartFormDataStream::ResetReading() {
  if (FInputStream && !FOwnedInput) FInputStream->Seek(0, soBeginning);
  FOwnedInput.reset();
  FInputStream = nullptr;
  FCurrentItem = 0;
  FInternalBuffer.clear();
  FBufferStart = 0;
  FPosition = 0;
  FClosed = false;
  FInitialized = true;
}

// The buffer is reused only once all of it has been handed out, so unread bytes are never lost.
// Each character is cut to its low 8 bits, so text must carry one byte per character, as the part
// headers do.
void TIdMultiPartFormDataStream::AppendToBuffer(const String& AText) {
  if (FBufferStart == FInternalBuffer.size()) {
    FInternalBuffer.clear();
    FBufferStart = 0;
  }
  for (Char c : AText) FInternalBuffer.push_back(static_cast<uint8_t>(c));
}

// Each part adds its header length, its data length, and 2 if "\r\n" follows. One closing line
// "--B--\r\n" adds the boundary's length plus 6. Quoted-printable and base64 parts are encoded
// into a counting stream here and encoded again when read.
int64_t TIdMultiPartFormDataStream::CalculateSize() {
  const int32_t count = FFields->Count();
  std::vector<int64_t> sizes;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TIdFormDataField* field = FFields->Items(i);
    int64_t length;
    bool tail = true;
    if (IsDirectStream(field)) {
      length = field->FieldStream()->Size();
    } else {
      TIdCalculateSizeStream counter;
      tail = WritePartData(field, &counter);
      length = counter.Size();
    }
    sizes.push_back(length);
    // The header's length in UTF-16 units equals its byte count only because AppendToBuffer writes
    // one byte per unit.
    total += static_cast<int64_t>(field->FormatHeader(FBoundary).size()) + length + (tail ? 2 : 0);
  }
  // An empty form has size 0, which matches DoRead producing nothing for it.
  if (count > 0) total += static_cast<int64_t>(FBoundary.size()) + 6;
  FDataSizes = std::move(sizes);
  FSize = total;
  return total;
}

// Each call measures again and refreshes FDataSizes, which later reads are checked against.
int64_t TIdMultiPartFormDataStream::Size() { return CalculateSize(); }

// With a known size, a direct stream is read for exactly the reported length. ReadPartData raises
// if it then holds more or less.
void TIdMultiPartFormDataStream::StartPart() {
  TIdFormDataField* field = FFields->Items(FCurrentItem);
  const bool sizeKnown = static_cast<size_t>(FCurrentItem) < FDataSizes.size();
  AppendToBuffer(field->FormatHeader(FBoundary));
  FScanTail.clear();
  if (IsDirectStream(field)) {
    FInputStream = field->FieldStream();
    FInputStream->Seek(0, soBeginning);
    FPartRemaining = sizeKnown ? FDataSizes[FCurrentItem] : FInputStream->Size();
    FPartTail = true;
    return;
  }
  auto data = std::make_unique<TMemoryStream>();
  const bool tail = WritePartData(field, data.get());
  const int64_t length = data->Size();
  // Encoded parts are built whole in memory, so their length can be compared at once.
  if (sizeKnown && length != FDataSizes[FCurrentItem]) {
    EIdFormDataSizeChanged::Toss(
        Format(u"The data of form field \"%s\" changed size after the size of the form was taken",
               {field->FieldName()}));
  }
  FPartTail = tail;
  // An empty part never gets an input stream. Its separator is queued now and the next part
  // begins, because EndPart is reached only when a part read returns 0.
  if (length == 0) {
    AppendToBuffer(u"\r\n");
    ++FCurrentItem;
    return;
  }
  data->Seek(0, soBeginning);
  FOwnedInput = std::move(data);
  FInputStream = FOwnedInput.get();
  FPartRemaining = length;
}

// A memory part is freed. A caller's stream is rewound to 0, not to the position it had before
// reading.
void TIdMultiPartFormDataStream::EndPart() {
  if (FOwnedInput) {
    FOwnedInput.reset();
  } else if (FInputStream) {
    FInputStream->Seek(0, soBeginning);
  }
  FInputStream = nullptr;
  if (FPartTail) AppendToBuffer(u"\r\n");
  ++FCurrentItem;
}

// Returns 0 only when the part's length is used up. It then reads one more byte: a byte there
// means the data grew. A short read before that point means it shrank. Both raise
// EIdFormDataSizeChanged.
int64_t TIdMultiPartFormDataStream::ReadPartData(uint8_t* ABuffer, int64_t ACount) {
  auto changed = [&]() {
    EIdFormDataSizeChanged::Toss(
        Format(u"The data of form field \"%s\" changed size after the size of the form was taken",
               {FFields->Items(FCurrentItem)->FieldName()}));
  };
  if (FPartRemaining == 0) {
    uint8_t probe;
    if (FInputStream->Read(&probe, 1) > 0) changed();
    return 0;
  }
  // Never asks for more than FPartRemaining, so bytes beyond the measured length are not put into
  // the body.
  const int64_t got = FInputStream->Read(ABuffer, std::min(ACount, FPartRemaining));
  if (got <= 0) changed();
  FPartRemaining -= got;
  // The scan runs after the bytes are in the caller's buffer. A hit throws before they are counted
  // as read.
  CheckForBoundary(ABuffer, static_cast<size_t>(got));
  return got;
}

// FScanTail keeps the last keep bytes across reads of one part, and StartPart clears it. With a
// 42-byte line, keep is 41. If one read ends with 30 bytes of the line and the next begins with
// the other 12, the straddle holds both and finds it.
void TIdMultiPartFormDataStream::CheckForBoundary(const uint8_t* AData, size_t ALength) {
  const std::string_view line = FBoundaryLine;
  const std::string_view data(reinterpret_cast<const char*>(AData), ALength);
  const size_t keep = line.size() - 1;
  bool found = data.find(line) != std::string_view::npos;
  if (!found && !FScanTail.empty()) {
    // A boundary line split between this piece and the one before.
    const std::string straddle = FScanTail + std::string(data.substr(0, std::min(keep, data.size())));
    found = straddle.find(line) != std::string::npos;
  }
  if (found) {
    EIdFormDataBoundaryInData::Toss(Format(u"The data of form field \"%s\" contains the boundary of the form",
                                           {FFields->Items(FCurrentItem)->FieldName()}));
  }
  // A long enough piece replaces the tail with its own last keep bytes. A short piece is appended,
  // then trimmed to keep.
  if (data.size() >= keep) {
    FScanTail.assign(data.substr(data.size() - keep));
  } else {
    FScanTail.append(data);
    if (FScanTail.size() > keep) FScanTail.erase(0, FScanTail.size() - keep);
  }
}

// Each part first hands out its header from the buffer, then data from FInputStream, then "\r\n"
// if EndPart queued it. A single call can span several parts and stops once ACount bytes are
// placed or the body has ended.
int32_t TIdMultiPartFormDataStream::DoRead(TIdBytes& VBuffer, int32_t AOffset, int32_t ACount) {
  if (!FInitialized) ResetReading();
  int32_t placed = 0;
  while (placed < ACount) {
    const bool bufferEmpty = FBufferStart == FInternalBuffer.size();
    // With nothing queued and no input open, the next part starts. Past the last part, the closing
    // line is queued once. FClosed prevents a second closing line, and an empty form produces
    // nothing.
    if (bufferEmpty && !FInputStream) {
      if (FCurrentItem >= FFields->Count()) {
        if (FClosed || FFields->Count() == 0) break;
        AppendToBuffer(u"--" + FBoundary + u"--\r\n");
        FClosed = true;
        continue;
      }
      StartPart();
      continue;
    }
    const size_t available = FInternalBuffer.size() - FBufferStart;
    if (available > 0) {
      const size_t n = std::min<size_t>(available, static_cast<size_t>(ACount - placed));
      std::memcpy(VBuffer.data() + AOffset + placed, FInternalBuffer.data() + FBufferStart, n);
      FBufferStart += n;
      placed += static_cast<int32_t>(n);
      FPosition += static_cast<int64_t>(n);
      continue;
    }
    // Part data goes straight into the caller's buffer, with no copy through FInternalBuffer.
    const int64_t got = ReadPartData(VBuffer.data() + AOffset + placed, ACount - placed);
    // 0 means the part's length is used up; other short reads have already raised in ReadPartData.
    if (got == 0) {
      EndPart();
    } else {
      placed += static_cast<int32_t>(got);
      FPosition += got;
    }
  }
  return placed;
}

// The body comes only from the fields, so writes are refused.
int32_t TIdMultiPartFormDataStream::DoWrite(const TIdBytes&, int32_t, int32_t) {
  EIdUnsupportedOperation::Toss(u"Unsupported operation.");
}

// The size follows from the fields and cannot be set.
void TIdMultiPartFormDataStream::DoSetSize(int64_t) {
  EIdUnsupportedOperation::Toss(u"Unsupported operation.");
}

// Only a rewind to 0 really seeks, and it restarts the body. Seek(0, soEnd) reports the size,
// measured again, without moving. Any other request is ignored and returns the current position:
// Seek(10, soBeginning) after 5 bytes returns 5.
int64_t TIdMultiPartFormDataStream::DoSeek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (AOrigin == soBeginning && AOffset == 0) {
    ResetReading();
    return 0;
  }
  if (AOrigin == soEnd && AOffset == 0) return CalculateSize();
  if (AOrigin == soBeginning || AOrigin == soCurrent || AOrigin == soEnd) return FPosition;
  return 0;
}

} // namespace bw
