// The multipart form-data stream: the exact body of a small form, the size
// reported before reading, reading again after a rewind, the field property
// rules, escaped names, and the failures for data holding the boundary and for
// a file that changed size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "mime/IdMultipartFormData.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

using namespace bw;
using namespace std::string_literals;

namespace {

// Reads the whole stream in pieces of APiece bytes.
std::string ReadAll(TStream& AStream, int64_t APiece = 7) {
  // The output grows only by what each read actually returns.
  std::string out;
  std::string buffer(static_cast<size_t>(APiece), '\0');
  // The guard caps the number of reads, so a stream that never reports its end fails the test
  // instead of hanging it.
  for (int guard = 0; guard < 10'000'000; ++guard) {
    const int64_t got = AStream.Read(buffer.data(), APiece);
    // Zero or a negative count ends the loop, so an empty form returns an empty string.
    if (got <= 0) break;
    out.append(buffer.data(), static_cast<size_t>(got));
  }
  return out;
}

std::string TempFile(const std::string& AContent) {
  // mkstemp replaces the trailing XXXXXX in place, so name holds the real path afterwards.
  char name[] = "/tmp/bw-formfile-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  ::close(fd);
  std::ofstream(name, std::ios::binary) << AContent;
  return name;
}

} // namespace

TEST(IdMultiPartFormDataStream, SmallFormExactBody) {
  TIdMultiPartFormDataStream form;
  // The boundary is random per form, so the expected bodies are built from it instead of written
  // out in full.
  const std::string boundary = Utf8(form.Boundary());
  // The boundary is eight dashes followed by 32 letters or digits, and it is placed in the header
  // without quotes.
  EXPECT_TRUE(std::regex_match(Utf8(form.RequestContentType()),
                               std::regex("multipart/form-data; boundary=--------[0-9A-Za-z]{32}")));

  form.AddFormField(u"name", u"value");
  TStringStream file(u"line1\r\n--not a boundary\r\n");
  file.Seek(3, soBeginning); // the part starts at the stream's beginning whatever its position
  // With a stream, the second string is taken as the content type; here it is empty, and
  // text/plain follows from the .txt name. Only the last path segment, notes.txt, appears as the
  // filename.
  form.AddFormField(u"upload", u"", u"", &file, u"/some/dir/notes.txt");
  form.AddFormField(u"q", u"caf\u00e9 = ok", u"utf-8");
  // The arguments are name, value, charset and content type. With no charset given, a non-ASCII
  // value gets a UTF-8 label.
  TIdFormDataField* b64 = form.AddFormField(u"b", u"\u00e9", u"", u"application/x-thing");
  // Base64 applies to the UTF-8 bytes C3 A9 of é, which gives w6k=.
  b64->SetContentTransfer(u"BASE64");
  form.AddFormField(u"empty", u"");

  // Each part begins with "--", the boundary and CRLF, and ends with CRLF before the next
  // delimiter. The closing delimiter adds "--". The stream's "--not a boundary" line passes
  // because it does not match this form's boundary.
  const std::string expected =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"name\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "value\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"notes.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n"
      "line1\r\n--not a boundary\r\n\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"q\"\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n"
      "caf\xC3\xA9 = ok\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"b\"\r\n"
      "Content-Type: application/x-thing; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: BASE64\r\n\r\n"
      "w6k=\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"empty\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "\r\n"
      "--" +
      boundary + "--\r\n";
  // The size is known before any byte is read, so a caller can send a Content-Length first.
  EXPECT_EQ(form.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(form.Seek(0, soEnd), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(ReadAll(form), expected);
  EXPECT_EQ(form.Position(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(file.Position(), 0); // rewound at the end of its part

  // Sent again after a rewind, in other piece sizes, without asking the size.
  for (int64_t piece : {1, 4096}) {
    EXPECT_EQ(form.Seek(0, soBeginning), 0);
    EXPECT_EQ(ReadAll(form, piece), expected) << piece;
  }
  // A rewind in the middle of a part starts over as well.
  form.Seek(0, soBeginning);
  // The 300 bytes end partway through the form, so the rewind below happens in the middle of a
  // part, not at its end.
  char some[300];
  form.Read(some, sizeof(some));
  form.Seek(0, soBeginning);
  EXPECT_EQ(ReadAll(form, 64), expected);
}

// A text field's part: its charset label and transfer header, and the bytes
// that follow them, for the defaults and for a caller's explicit choices.
TEST(IdMultiPartFormDataStream, TextFieldBytesAndLabels) {
  const struct {
    const char16_t* Value;
    const char16_t* Charset;
    const char16_t* Transfer; // null: as AddFormField leaves it
    std::string Headers;
    std::string Data;
  } rows[] = {
      {u"Z\u00fcrich", u"", nullptr, "Content-Type: text/plain; charset=UTF-8\r\n", "Z\xC3\xBCrich"},
      {u"Zurich", u"", nullptr, "Content-Type: text/plain\r\n", "Zurich"},
      {u"\u65e5\u672c", u"utf-8", nullptr, "Content-Type: text/plain; charset=utf-8\r\n",
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      // The command-line tool's way: UTF-8 named, the transfer cleared.
      {u"Z\u00fcrich", u"UTF-8", u"", "Content-Type: text/plain; charset=UTF-8\r\n", "Z\xC3\xBCrich"},
      {u"Zurich", u"UTF-8", u"", "Content-Type: text/plain\r\n", "Zurich"},
      // Another charset is the caller's choice, named whatever the value.
      {u"Z\u00fcrich", u"ISO-8859-1", nullptr, "Content-Type: text/plain; charset=ISO-8859-1\r\n",
       "Z\xFCrich"},
      {u"Zurich", u"ISO-8859-1", nullptr, "Content-Type: text/plain; charset=ISO-8859-1\r\n", "Zurich"},
      // A transfer encoding only when asked for.
      {u"Z\u00fcrich", u"", u"quoted-printable",
       "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
       "Z=C3=BCrich"},
      {u"Z\u00fcrich", u"", u"base64",
       "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n", "WsO8cmljaA=="},
      {u"Z\u00fcrich", u"", u"8bit",
       "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n", "Z\xC3\xBCrich"},
      {u"Z\u00fcrich", u"", u"7bit", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n",
       "Z?rich"},
  };
  for (const auto& row : rows) {
    TIdMultiPartFormDataStream form;
    TIdFormDataField* field = form.AddFormField(u"f", row.Value, row.Charset);
    // With a null Transfer, the field keeps the transfer that AddFormField chose.
    if (row.Transfer) field->SetContentTransfer(row.Transfer);
    const std::string boundary = Utf8(form.Boundary());
    // The single part sits between the opening delimiter and the closing one.
    const std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"\r\n" +
                                 row.Headers + "\r\n" + row.Data + "\r\n--" + boundary + "--\r\n";
    // For every row the reported size must match the bytes produced. This includes the escapes of
    // quoted-printable and base64 and the ? of 7bit.
    EXPECT_EQ(form.Size(), static_cast<int64_t>(expected.size())) << Utf8(row.Value) << Utf8(row.Charset);
    EXPECT_EQ(ReadAll(form), expected) << Utf8(row.Value) << Utf8(row.Charset);
  }
}

// A text file's bytes are not looked at before they are sent, so its part
// names no charset unless the caller gives one.
TEST(IdMultiPartFormDataStream, TextFilePartsNameNoCharsetOfTheirOwn) {
  // The file holds UTF-8 bytes. The part must still name no charset of its own unless the caller
  // supplies one.
  const std::string name = TempFile("Z\xC3\xBCrich\n");
  TIdMultiPartFormDataStream form;
  form.AddFile(u"guessed", Str(name), u"text/plain");
  form.AddFile(u"named", Str(name), u"text/plain; charset=UTF-8");
  TStringStream data(u"x");
  // With a stream, the second string is taken as the content type, and the charset is added to it
  // as given.
  form.AddFormField(u"stream", u"text/csv", u"windows-1252", &data, u"t.csv");
  const std::string body = ReadAll(form);
  // No ASCII charset is guessed for any of the three parts.
  EXPECT_EQ(body.find("us-ascii"), std::string::npos) << body;
  // Only the base name of the temporary path appears in the filename parameter.
  EXPECT_NE(body.find("name=\"guessed\"; filename=\"" + name.substr(name.rfind('/') + 1) +
                      "\"\r\nContent-Type: text/plain\r\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Content-Type: text/csv; charset=windows-1252\r\n"), std::string::npos) << body;
  // TempFile leaves the removal to its caller.
  std::remove(name.c_str());
}

TEST(IdMultiPartFormDataStream, EmptyFormAndUnsupportedOperations) {
  TIdMultiPartFormDataStream form;
  EXPECT_EQ(form.Size(), 0);
  EXPECT_EQ(ReadAll(form), "");
  // The form is read-only: writing to it or resizing it raises EIdUnsupportedOperation.
  EXPECT_THROW(form.Write("x", 1), EIdUnsupportedOperation);
  EXPECT_THROW(form.SetSize(5), EIdUnsupportedOperation);
  TIdMultiPartFormDataStream other;
  // Two forms made one after the other get different boundaries.
  EXPECT_NE(form.Boundary(), other.Boundary());
}

TEST(IdMultiPartFormDataStream, FieldPropertyRules) {
  TIdMultiPartFormDataStream form;
  TIdFormDataField* field = form.AddFormField(u"f", u"v");
  // A value field starts as text/plain with no charset and no transfer encoding.
  EXPECT_EQ(Utf8(field->ContentType()), "text/plain");
  EXPECT_EQ(Utf8(field->Charset()), "");
  EXPECT_EQ(Utf8(field->ContentTransfer()), "");

  // A text type assumes no charset; one named in the type is kept.
  field->SetContentType(u"text/html");
  EXPECT_EQ(Utf8(field->Charset()), "");
  field->SetContentType(u"text/html; charset=utf-8");
  EXPECT_EQ(Utf8(field->ContentType()), "text/html");
  // A charset parameter in the type is split off into Charset, and ContentType keeps only the bare
  // type.
  EXPECT_EQ(Utf8(field->Charset()), "utf-8");
  field->SetContentType(u"text/plain");
  // A later type without a charset keeps the charset already set.
  EXPECT_EQ(Utf8(field->Charset()), "utf-8");
  field->SetFileName(u"C:\\dir\\pic.PNG");
  // Windows backslash paths are cut to their last segment as well.
  EXPECT_EQ(Utf8(field->FileName()), "pic.PNG");
  field->SetContentType(u"");
  // Clearing the type makes it follow the file name's extension, so .PNG in upper case gives
  // image/png.
  EXPECT_EQ(Utf8(field->ContentType()), "image/png");

  // Only transfer encodings the form can produce are accepted, and the name is matched regardless
  // of case.
  EXPECT_THROW(field->SetContentTransfer(u"gzip"), EIdUnsupportedTransfer);
  field->SetContentTransfer(u"Quoted-Printable");
  EXPECT_THROW(field->SetHeaderEncoding(u'X'), EIdUnsupportedEncoding);
  // A field holds either a value or a stream. Asking for the kind it does not hold, or passing a
  // null stream, raises EIdInvalidObjectType.
  EXPECT_THROW(field->FieldStream(), EIdInvalidObjectType);
  EXPECT_THROW(field->SetFieldStream(nullptr), EIdInvalidObjectType);

  TStringStream data(u"abc");
  field->SetFieldStream(&data);
  EXPECT_THROW(field->FieldValue(), EIdInvalidObjectType);
  // Setting a value turns the field back into a value field and lets go of the stream.
  field->SetFieldValue(u"back");
  EXPECT_FALSE(field->HasStream());

  EXPECT_THROW(form.AddFormField(u"s", u"", u"", static_cast<TStream*>(nullptr)), EIdInvalidObjectType);
  TStringList notAStream;
  EXPECT_THROW(form.AddObject(u"o", u"", u"", &notAStream), EIdInvalidObjectType);
  EXPECT_THROW(form.AddFile(u"f", u"/nonexistent/file.bin"), Exception);
  // None of the failed additions above left a field behind.
  EXPECT_EQ(form.Fields()->Count(), 1);
}

TEST(IdMultiPartFormDataStream, NamesCannotBreakOutOfTheirParameter) {
  TIdMultiPartFormDataStream form;
  // The arguments are name, value, charset, content type and file name. A quote, CR and LF in
  // either parameter are percent-escaped, so they cannot close the quoted string or start a new
  // header line.
  form.AddFormField(u"a\"b\r\nX-Injected: 1", u"v", u"", u"", u"evil\".txt\r\n");
  // Other non-ASCII characters in a name are sent as raw UTF-8 inside the quotes.
  form.AddFormField(u"na\u00efve \u65e5\u672c", u"v");
  TIdFormDataField* q = form.AddFormField(u"\u00e9t\u00e9", u"v");
  // The Q header encoding turns the name into a UTF-8 encoded word.
  q->SetHeaderEncoding(u'Q');
  const std::string body = ReadAll(form);
  EXPECT_NE(body.find("name=\"a%22b%0D%0AX-Injected: 1\"; filename=\"evil%22.txt%0D%0A\"\r\n"),
            std::string::npos);
  EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos);
  EXPECT_NE(body.find("name=\"na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC\"\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"=?UTF-8?Q?=C3=A9t=C3=A9?=\"\r\n"), std::string::npos);
  // The size reported after escaping matches the body actually read.
  EXPECT_EQ(form.Size(), static_cast<int64_t>(body.size()));
}

TEST(IdMultiPartFormDataStream, DataHoldingTheBoundaryFails) {
  // A 5-byte piece cuts the boundary across many reads, and the check must still find it.
  for (int64_t piece : {5, 4096}) {
    TIdMultiPartFormDataStream form;
    // The data carries a full closing delimiter of this form. If sent, it would end the body early
    // at the receiver.
    const std::string evil = "xx\r\n--" + Utf8(form.Boundary()) + "--\r\n";
    TStringStream data(Str(evil));
    form.AddFormField(u"f", u"application/octet-stream", u"", &data, u"a.bin");
    EXPECT_THROW(ReadAll(form, piece), EIdFormDataBoundaryInData) << piece;
  }
  TIdMultiPartFormDataStream form;
  form.AddFormField(u"t", u"--" + form.Boundary());
  // With 8bit the value is sent unencoded, so the boundary in it would reach the body as it is.
  form.Fields()->Items(0)->SetContentTransfer(u"8bit");
  EXPECT_THROW(ReadAll(form), EIdFormDataBoundaryInData);
}

TEST(IdMultiPartFormDataStream, FileChangingSizeFails) {
  for (const char* change : {"grow", "shrink"}) {
    const std::string name = TempFile(std::string(10000, 'a'));
    TIdMultiPartFormDataStream form;
    form.AddFile(u"f", Str(name));
    // The size is taken from the file as it is at this point. Any later change must be caught
    // while reading, not by producing a body of a different length.
    const int64_t size = form.Size();
    EXPECT_GT(size, 10000);
    if (std::string(change) == "grow") {
      // Appending four bytes makes the file longer than the size reported.
      std::ofstream(name, std::ios::binary | std::ios::app) << "more";
    } else {
      // The file is cut to 50 bytes, shorter than the reported size.
      EXPECT_EQ(::truncate(name.c_str(), 50), 0);
    }
    EXPECT_THROW(ReadAll(form, 1000), EIdFormDataSizeChanged) << change;
    std::remove(name.c_str());
  }
  // Unchanged, the file reads as it is, also after a rewind.
  const std::string name = TempFile("\r\n--\x00\xff"s);
  TIdMultiPartFormDataStream form;
  // The name has no extension and the type is given as empty, so application/octet-stream is used.
  TIdFormDataField* field = form.AddFile(u"f", Str(name), u"");
  EXPECT_EQ(Utf8(field->ContentType()), "application/octet-stream");
  const int64_t size = form.Size();
  const std::string body = ReadAll(form);
  EXPECT_EQ(static_cast<int64_t>(body.size()), size);
  // The blank line ending the part headers, then the file's bytes, then the CRLF and dashes of the
  // next delimiter. This shows the file's bytes went out unchanged and in place.
  EXPECT_NE(body.find("\r\n\r\n\r\n--\x00\xff\r\n--"s), std::string::npos);
  form.Seek(0, soBeginning);
  EXPECT_EQ(ReadAll(form, 3), body);
  // Clear removes all fields, so the size falls back to that of an empty form.
  form.Clear();
  EXPECT_EQ(form.Size(), 0);
  std::remove(name.c_str());
}
