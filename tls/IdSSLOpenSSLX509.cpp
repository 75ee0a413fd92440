// Certificate views over OpenSSL's certificate functions.
#include "tls/IdSSLOpenSSLX509.h"

#include <cstring>

#include "core/IdTime.h"
#include "platform/SysUtils.h"
#include "tls/IdFIPS.h"

namespace bw {

namespace {

// X509_NAME_oneline writes at most this many bytes, the terminating zero
// included.
constexpr int OneLineBufferSize = 2049;

using TMdConstructor = const EVP_MD* (*)();

// Returns a zero-length digest when there is no certificate, when the library lacks the digest's
// constructor, or when the constructor returns null. The length starts at the buffer's capacity
// (64) and X509_digest replaces it with the real size, for example 32 for SHA-256. The result is
// kept only when the call succeeds and that size fits, so on any failure DigestText yields an
// empty string.
TIdSSLEVP_MD DigestOf(X509* ACert, const TIdOsslFn<const EVP_MD*()>& AConstructor) {
  TIdSSLEVP_MD result;
  if (!ACert || !AConstructor) return result;
  const EVP_MD* md = AConstructor();
  if (!md) return result;
  unsigned int length = sizeof(result.MD);
  if (GOpenSsl.X509_digest(ACert, md, result.MD, &length) > 0 && length <= sizeof(result.MD)) {
    result.Length = length;
  }
  return result;
}

String DigestText(const TIdSSLEVP_MD& ADigest) { return BytesToColonHex(ADigest.MD, ADigest.Length); }

// The caller must make sure AAt + 1 is inside the text. For example, "07" gives 7; on a non-digit
// the function returns false and VValue is left as it was.
bool TwoDigits(std::string_view AText, size_t AAt, uint16_t& VValue) {
  const char high = AText[AAt];
  const char low = AText[AAt + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return false;
  VValue = static_cast<uint16_t>((high - '0') * 10 + (low - '0'));
  return true;
}

// The text must be at least ACount characters long, so a shorter text is false rather than read
// past its end.
bool LeadingDigits(std::string_view AText, size_t ACount) {
  if (AText.size() < ACount) return false;
  for (size_t i = 0; i < ACount; ++i) {
    if (AText[i] < '0' || AText[i] > '9') return false;
  }
  return true;
}

// Returns 0 for a null time or one that does not decode; otherwise it shifts the decoded UTC value
// by the local offset.
TDateTime LocalTimeOf(const ASN1_TIME* ATime) {
  TDateTime utc = 0;
  if (!ATime || !Asn1TimeToDateTime(Asn1StringBytes(ATime), utc)) return 0;
  return utc + LocalOffsetFromUTC();
}

} // namespace

// Each byte becomes two lower-case digits, high nibble first, for example {0x0A, 0xFF} gives
// "0a:ff". The reserved size, 3n - 1, is two digits per byte plus n - 1 colons; the early return
// keeps that subtraction from wrapping for n = 0.
String BytesToColonHex(const uint8_t* AData, size_t ALength) {
  static constexpr char Digits[] = "0123456789abcdef";
  String result;
  if (ALength == 0) return result;
  result.reserve(ALength * 3 - 1);
  for (size_t i = 0; i < ALength; ++i) {
    if (i > 0) result += u':';
    result += static_cast<Char>(Digits[AData[i] >> 4]);
    result += static_cast<Char>(Digits[AData[i] & 15]);
  }
  return result;
}

bool DecodeAsn1Time(std::string_view AValue, TIdAsn1UtcTime& VTime) {
  TIdAsn1UtcTime time;
  // Fourteen digits were checked first, so none of the TwoDigits calls can fail and their results
  // are ignored. For example, "20501231235959Z" gives 20 * 100 + 50 = 2050, month 12, day 31 and
  // 23:59:59.
  if (LeadingDigits(AValue, 14)) {
    uint16_t century = 0;
    uint16_t year = 0;
    TwoDigits(AValue, 0, century);
    TwoDigits(AValue, 2, year);
    time.Year = static_cast<uint16_t>(century * 100 + year);
    TwoDigits(AValue, 4, time.Month);
    TwoDigits(AValue, 6, time.Day);
    TwoDigits(AValue, 8, time.Hour);
    TwoDigits(AValue, 10, time.Minute);
    TwoDigits(AValue, 12, time.Second);
  } else if (!DecodeAsn1UtcTime(AValue, time)) {
    return false;
  }
  // A leap second (ss = 60) is allowed by the syntax; nothing else out of range.
  if (time.Month < 1 || time.Month > 12 || time.Day < 1 || time.Day > 31 || time.Hour > 23 ||
      time.Minute > 59 || time.Second > 60) {
    return false;
  }
  // VTime is written only after every check has passed, so a failed decode leaves the caller's
  // value unchanged.
  VTime = time;
  return true;
}

// Decodes the text, then encodes the parts as a date-time with the seconds clamped to 59, so a
// leap-second value 23:59:60 becomes 23:59:59; VDateTime is untouched on failure.
bool Asn1TimeToDateTime(std::string_view AValue, TDateTime& VDateTime) {
  TIdAsn1UtcTime time;
  if (!DecodeAsn1Time(AValue, time)) return false;
  TDateTime value = 0;
  // A leap second counts as the last second of its minute.
  if (!TryEncodeDateTime(time.Year, time.Month, time.Day, time.Hour, time.Minute,
                         std::min<int>(time.Second, 59), 0, value)) {
    return false;
  }
  VDateTime = value;
  return true;
}

// --- TIdX509Name ----------------------------------------------------------------------------

String TIdX509Name::OneLine() const {
  if (!FX509Name) return {};
  // The buffer is zero-filled and its last byte is forced to zero, so strlen stays inside it even
  // when the call writes nothing or fills it all; a failed call thus yields an empty string.
  char buffer[OneLineBufferSize] = {};
  GOpenSsl.X509_NAME_oneline(FX509Name, buffer, sizeof(buffer));
  buffer[sizeof(buffer) - 1] = '\0';
  return UTF8Decode(std::string_view(buffer, std::strlen(buffer)));
}

TIdSSLULong TIdX509Name::Hash() const {
  if (!FX509Name) return 0;
  return static_cast<TIdSSLULong>(GOpenSsl.X509_NAME_hash(FX509Name));
}

// IntToHex pads to eight digits, so a hash of 0x1A2B gives "00001a2b".
String TIdX509Name::HashAsString() const { return LowerCase(IntToHex(Hash(), 8)); }

// --- Fingerprints and signature ------------------------------------------------------------------

TIdSSLEVP_MD TIdX509Fingerprints::MD5() const {
  // The FIPS check runs before anything is digested, so in FIPS mode no MD5 is computed.
  RequireMD5Allowed();
  return DigestOf(FX509, GOpenSsl.EVP_md5);
}
String TIdX509Fingerprints::MD5AsString() const { return DigestText(MD5()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA1() const { return DigestOf(FX509, GOpenSsl.EVP_sha1); }
String TIdX509Fingerprints::SHA1AsString() const { return DigestText(SHA1()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA224() const { return DigestOf(FX509, GOpenSsl.EVP_sha224); }
String TIdX509Fingerprints::SHA224AsString() const { return DigestText(SHA224()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA256() const { return DigestOf(FX509, GOpenSsl.EVP_sha256); }
String TIdX509Fingerprints::SHA256AsString() const { return DigestText(SHA256()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA384() const { return DigestOf(FX509, GOpenSsl.EVP_sha384); }
String TIdX509Fingerprints::SHA384AsString() const { return DigestText(SHA384()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA512() const { return DigestOf(FX509, GOpenSsl.EVP_sha512); }
String TIdX509Fingerprints::SHA512AsString() const { return DigestText(SHA512()); }

// Returns empty without a certificate or when the library lacks X509_get0_signature. The algorithm
// out-parameter is passed as null, so only the signature value is fetched.
String TIdX509SigInfo::Signature() const {
  if (!FX509 || !GOpenSsl.X509_get0_signature) return {};
  const ASN1_STRING* signature = nullptr;
  GOpenSsl.X509_get0_signature(&signature, nullptr, FX509);
  const std::string_view bytes = Asn1StringBytes(signature);
  return BytesToColonHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int32_t TIdX509SigInfo::SigType() const { return X509_get_signature_type(FX509); }

String TIdX509SigInfo::SigTypeAsString() const {
  // OBJ_nid2ln gives null for an identifier it does not know, which becomes an empty string.
  const char* name = GOpenSsl.OBJ_nid2ln(SigType());
  return name ? UTF8Decode(name) : String();
}

// --- TIdX509 ------------------------------------------------------------------------------------

TIdX509::TIdX509(X509* AX509, bool ACanFreeX509)
    : FFingerprints(std::make_unique<TIdX509Fingerprints>(AX509)),
      FSigInfo(std::make_unique<TIdX509SigInfo>(AX509)), FCanFreeX509(ACanFreeX509), FX509(AX509) {}

// The name views and the description are released before the certificate they read from is freed.
// The certificate itself is freed only when this object owns it and the library's free function is
// loaded.
TIdX509::~TIdX509() {
  FDisplayInfo.reset();
  FSubject.reset();
  FIssuer.reset();
  if (FCanFreeX509 && FX509 && GOpenSsl.X509_free) GOpenSsl.X509_free(FX509);
}

int32_t TIdX509::Version() const { return static_cast<int32_t>(X509_get_version(FX509)); }

// The view is made on first use and cached. Without a certificate it holds a null name, so its
// OneLine returns empty and its Hash returns 0.
TIdX509Name* TIdX509::Subject() {
  if (!FSubject)
    FSubject = std::make_unique<TIdX509Name>(FX509 ? GOpenSsl.X509_get_subject_name(FX509) : nullptr);
  return FSubject.get();
}

TIdX509Name* TIdX509::Issuer() {
  if (!FIssuer)
    FIssuer = std::make_unique<TIdX509Name>(FX509 ? GOpenSsl.X509_get_issuer_name(FX509) : nullptr);
  return FIssuer.get();
}

// For example, serial bytes 0x01 0x02 give "01:02".
String TIdX509::SerialNumber() const {
  if (!FX509) return {};
  const std::string_view bytes = Asn1StringBytes(GOpenSsl.X509_get_serialNumber(FX509));
  return BytesToColonHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TIdSSLEVP_MD TIdX509::Fingerprint() const { return DigestOf(FX509, GOpenSsl.EVP_md5); }

String TIdX509::FingerprintAsString() const { return DigestText(Fingerprint()); }

TDateTime TIdX509::notBefore() const { return FX509 ? LocalTimeOf(X509_get_notBefore(FX509)) : 0; }

TDateTime TIdX509::notAfter() const { return FX509 ? LocalTimeOf(X509_get_notAfter(FX509)) : 0; }

// The list is built once and returned from the cache afterwards, even if it came out empty because
// printing failed or X509_print is missing. BIO_get_mem_data points into the memory BIO's own
// buffer, so the text is copied into the list before BIO_free. The catch frees the BIO when
// decoding or SetText throws, and then rethrows.
TStrings* TIdX509::DisplayInfo() {
  if (FDisplayInfo) return FDisplayInfo.get();
  FDisplayInfo = std::make_unique<TStringList>();
  if (FX509 && GOpenSsl.X509_print) {
    BIO* bio = GOpenSsl.BIO_new(GOpenSsl.BIO_s_mem());
    if (bio) {
      try {
        GOpenSsl.X509_print(bio, FX509);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        if (data && length > 0) {
          FDisplayInfo->SetText(UTF8Decode(std::string_view(data, static_cast<size_t>(length))));
        }
      } catch (...) {
        GOpenSsl.BIO_free(bio);
        throw;
      }
      GOpenSsl.BIO_free(bio);
    }
  }
  return FDisplayInfo.get();
}

} // namespace bw
