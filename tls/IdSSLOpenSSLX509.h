// Read-only views of an OpenSSL certificate for the program: subject and
// issuer names, validity dates, serial number, version, fingerprints,
// signature and OpenSSL's printed description.
//
// A view never copies the certificate. Values are read from OpenSSL on each
// request; only the name objects and the description are kept. A view made
// with ACanFreeX509 false leaves the certificate to whoever handed it over.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/DateUtils.h"
#include "platform/StringList.h"
#include "platform/System.h"
#include "tls/IdSSLOpenSSLHeaders.h"

namespace bw {

// A digest of up to 64 bytes and its length.
struct TIdSSLEVP_MD {
  uint32_t Length = 0;
  uint8_t MD[64] = {};
};
using TIdSSLULong = uint32_t;

// Bytes as lower-case hexadecimal pairs ("%.2x") separated by ':'.
String BytesToColonHex(const uint8_t* AData, size_t ALength);

// An ASN.1 time value as a certificate carries it: UTCTime (YYMMDDhhmmss,
// the century by the rule of DecodeAsn1UtcTime) or, when the text starts with
// fourteen digits, GeneralizedTime (YYYYMMDDhhmmss), which certificates use
// from 2050 on. A zone suffix is not looked at. False for anything shorter or
// with non-digits, or with a field out of range.
bool DecodeAsn1Time(std::string_view AValue, TIdAsn1UtcTime& VTime);
// The value as a UTC date-time; false as above.
bool Asn1TimeToDateTime(std::string_view AValue, TDateTime& VDateTime);

class TIdX509Name : public TObject {
public:
  explicit TIdX509Name(X509_NAME* AName) : FX509Name(AName) {}
  // OpenSSL's one-line form ("/C=DE/O=Example/CN=localhost"); empty without a name.
  String OneLine() const;
  TIdSSLULong Hash() const;
  // Hash as eight lower-case hexadecimal digits.
  String HashAsString() const;
  X509_NAME* CertificateName() const { return FX509Name; }

private:
  X509_NAME* FX509Name;
};

class TIdX509Info : public TObject {
public:
  explicit TIdX509Info(X509* AX509) : FX509(AX509) {}
  X509* Certificate() const { return FX509; }

protected:
  X509* FX509;
};

class TIdX509Fingerprints : public TIdX509Info {
public:
  using TIdX509Info::TIdX509Info;
  // Raises EIdFIPSAlgorithmNotAllowed in FIPS mode.
  TIdSSLEVP_MD MD5() const;
  String MD5AsString() const;
  TIdSSLEVP_MD SHA1() const;
  String SHA1AsString() const;
  // Zero length and empty texts where the library lacks the digest.
  TIdSSLEVP_MD SHA224() const;
  String SHA224AsString() const;
  TIdSSLEVP_MD SHA256() const;
  String SHA256AsString() const;
  TIdSSLEVP_MD SHA384() const;
  String SHA384AsString() const;
  TIdSSLEVP_MD SHA512() const;
  String SHA512AsString() const;
};

class TIdX509SigInfo : public TIdX509Info {
public:
  using TIdX509Info::TIdX509Info;
  // The signature value's bytes as colon-separated hexadecimal pairs.
  String Signature() const;
  // The key type of the signature algorithm (an OpenSSL NID) and its long name.
  int32_t SigType() const;
  String SigTypeAsString() const;
};

class TIdX509 : public TObject {
public:
  TIdX509(X509* AX509, bool ACanFreeX509 = true);
  ~TIdX509() override;
  TIdX509(const TIdX509&) = delete;
  TIdX509& operator=(const TIdX509&) = delete;

  X509* Certificate() const { return FX509; }
  // As stored: 0 for version 1, 2 for version 3.
  int32_t Version() const;
  TIdX509Name* Subject();
  TIdX509Name* Issuer();
  // Colon-separated hexadecimal pairs of the serial number's bytes.
  String SerialNumber() const;
  // The MD5 digest, without the FIPS check of Fingerprints()->MD5().
  TIdSSLEVP_MD Fingerprint() const;
  String FingerprintAsString() const;
  TIdX509Fingerprints* Fingerprints() const { return FFingerprints.get(); }
  TIdX509SigInfo* SigInfo() const { return FSigInfo.get(); }
  // The validity bounds in local time; 0 without a certificate or for a value
  // that does not decode.
  TDateTime notBefore() const;
  TDateTime notAfter() const;
  // The lines of OpenSSL's printed form of the certificate.
  TStrings* DisplayInfo();

private:
  std::unique_ptr<TIdX509Fingerprints> FFingerprints;
  std::unique_ptr<TIdX509SigInfo> FSigInfo;
  bool FCanFreeX509;
  X509* FX509;
  std::unique_ptr<TIdX509Name> FSubject;
  std::unique_ptr<TIdX509Name> FIssuer;
  std::unique_ptr<TStringList> FDisplayInfo;
};

} // namespace bw
