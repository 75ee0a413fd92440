// The run-time library's exception classes and its text and number helpers.
// Case mapping here is ASCII only: the protocol code compares header names,
// tokens and scheme names, which are ASCII, and must never depend on a locale.
#pragma once

#include <exception>
#include <string>

#include "platform/Format.h"
#include "platform/System.h"

namespace bw {

// Base of every exception the stack raises. Message() is the text to show;
// what() gives the same text in UTF-8.
class Exception : public std::exception, public TObject {
public:
  explicit Exception(const String& AMsg);
  // The run-time library's CreateFmt: the message is Format(AFormat, AArgs).
  Exception(const String& AFormat, std::initializer_list<TVarRec> AArgs);

  const String& Message() const noexcept { return FMessage; }
  void SetMessage(const String& AMsg);
  const char* what() const noexcept override { return FWhat.c_str(); }

private:
  String FMessage;
  std::string FWhat;
};

// Declares an exception class that adds nothing to its base.
#define BW_DECLARE_EXCEPTION(Name, Base)                                                                     \
  class Name : public Base {                                                                                 \
  public:                                                                                                    \
    using Base::Base;                                                                                        \
  };

BW_DECLARE_EXCEPTION(EAbort, Exception)
BW_DECLARE_EXCEPTION(EConvertError, Exception)
BW_DECLARE_EXCEPTION(EArgumentException, Exception)
BW_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
BW_DECLARE_EXCEPTION(ENotSupportedException, Exception)
BW_DECLARE_EXCEPTION(EInvalidOperation, Exception)
BW_DECLARE_EXCEPTION(EListError, Exception)
BW_DECLARE_EXCEPTION(EStringListError, Exception)
BW_DECLARE_EXCEPTION(EComponentError, Exception)
BW_DECLARE_EXCEPTION(EStreamError, Exception)
BW_DECLARE_EXCEPTION(EFileStreamError, EStreamError)
BW_DECLARE_EXCEPTION(EFCreateError, EFileStreamError)
BW_DECLARE_EXCEPTION(EFOpenError, EFileStreamError)
BW_DECLARE_EXCEPTION(EReadError, EStreamError)
BW_DECLARE_EXCEPTION(EWriteError, EStreamError)
BW_DECLARE_EXCEPTION(EThread, Exception)

// A failed system call, with the errno value that caused it.
class EOSError : public Exception {
public:
  EOSError(const String& AMsg, int AErrorCode) : Exception(AMsg), FErrorCode(AErrorCode) {}
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

// Raises EOSError for the current errno: "System Error.  Code: %d.\r\n%s".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int AErrorCode);
String SysErrorMessage(int AErrorCode);

// --- Text ------------------------------------------------------------------
// Positions are 1-based. Copy and Delete clamp their index and count to the
// text; they never read or write outside it.

String Trim(const String& S); // drops characters with codes up to 32 at both ends
String TrimLeft(const String& S);
String TrimRight(const String& S);
String UpperCase(const String& S); // ASCII letters only
String LowerCase(const String& S);
Char UpCase(Char C);
Char LowCase(Char C);
int CompareStr(const String& S1, const String& S2);  // <0, 0, >0 by code unit
int CompareText(const String& S1, const String& S2); // ASCII case ignored
bool SameStr(const String& S1, const String& S2);
bool SameText(const String& S1, const String& S2);

int32_t Pos(const String& ASubStr, const String& S, int32_t AOffset = 1); // 0 when none
String Copy(const String& S, int32_t AIndex, int32_t ACount = INT32_MAX);
void Delete(String& S, int32_t AIndex, int32_t ACount);
void Insert(const String& ASource, String& S, int32_t AIndex);
String StringOfChar(Char C, int32_t ACount);

// Quoting as used by delimited text: QuotedStr doubles the quote inside.
String QuotedStr(const String& S, Char AQuote = u'\'');
// Reads a quoted text starting at APos (1-based, at the opening quote), undoubles
// the quote inside and moves APos behind the closing quote (or to the end).
String ExtractQuotedStr(const String& S, int32_t& APos, Char AQuote);

// --- Numbers ---------------------------------------------------------------
String IntToStr(int64_t AValue);
String UIntToStr(uint64_t AValue);
String IntToHex(uint64_t AValue, int32_t ADigits); // upper-case, at least ADigits

// Leading blanks and a sign are accepted, and hexadecimal with "$", "0x" or "0X".
// Anything else (trailing blanks, overflow, empty text) raises EConvertError
// with "'%s' is not a valid integer value".
int32_t StrToInt(const String& S);
int64_t StrToInt64(const String& S);
uint64_t StrToUInt64(const String& S);
int32_t StrToIntDef(const String& S, int32_t ADefault);
int64_t StrToInt64Def(const String& S, int64_t ADefault);
bool TryStrToInt(const String& S, int32_t& AValue);
bool TryStrToInt64(const String& S, int64_t& AValue);
bool TryStrToUInt64(const String& S, uint64_t& AValue);

// '.' is the decimal separator whatever the locale; raises EConvertError with
// "'%s' is not a valid floating point value".
double StrToFloat(const String& S);
bool TryStrToFloat(const String& S, double& AValue);

bool StrToBool(const String& S);                          // "True"/"False", case ignored, or an integer
String BoolToStr(bool AValue, bool AUseBoolStrs = false); // "-1"/"0" or "True"/"False"

// --- Text conversion ---------------------------------------------------------
// UTF-8 to UTF-16 and back. Invalid UTF-8 decodes to U+FFFD per bad sequence;
// unpaired surrogates encode as U+FFFD.
std::string UTF8Encode(const String& S);
String UTF8Decode(std::string_view S);
// Shorthand for building texts from ASCII or UTF-8 literals and back.
inline String Str(std::string_view S) { return UTF8Decode(S); }
inline std::string Utf8(const String& S) { return UTF8Encode(S); }

} // namespace bw
