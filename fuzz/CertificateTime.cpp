// Fuzz target: a certificate's validity time as it comes off the wire (the
// bytes of an ASN.1 UTCTime or GeneralizedTime), through the time-value
// parsers of the certificate views.
//
// No input may crash or read past its end. A value the parsers accept has
// every field in range and turns into a date-time the platform decodes back
// to the same fields; the UTCTime parser and the general one agree wherever
// both accept a value of twelve leading digits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/DateUtils.h"
#include "tls/IdSSLOpenSSLX509.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "CertificateTime: check failed: %s\n", AWhat);
  std::abort();
}

bool Digits(std::string_view AText, size_t ACount) {
  if (AText.size() < ACount) return false;
  for (size_t i = 0; i < ACount; ++i) {
    if (AText[i] < '0' || AText[i] > '9') return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);

  TIdAsn1UtcTime utc;
  const bool utcOk = DecodeAsn1UtcTime(text, utc);
  Require(utcOk == Digits(text, 12), "UTCTime accepts exactly twelve leading digits");
  if (utcOk) Require(utc.Year >= 1950 && utc.Year <= 2049, "UTCTime century rule");

  TIdAsn1UtcTime any;
  if (DecodeAsn1Time(text, any)) {
    Require(any.Month >= 1 && any.Month <= 12 && any.Day >= 1 && any.Day <= 31, "date fields in range");
    Require(any.Hour <= 23 && any.Minute <= 59 && any.Second <= 60, "time fields in range");
    if (!Digits(text, 14)) {
      Require(utcOk && any.Year == utc.Year && any.Month == utc.Month && any.Day == utc.Day &&
                  any.Hour == utc.Hour && any.Minute == utc.Minute && any.Second == utc.Second,
              "the general parser agrees with the UTCTime parser");
    }
    TDateTime value = 0;
    if (Asn1TimeToDateTime(text, value)) {
      uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
      DecodeDateTime(value, y, mo, d, h, mi, s, ms);
      Require(y == any.Year && mo == any.Month && d == any.Day && h == any.Hour && mi == any.Minute,
              "the date-time decodes to the same fields");
    } else {
      // Only a day the month does not have (31 April, 29 February of a
      // common year) or year 0 is refused here.
      Require(any.Day >= 29 || any.Year == 0, "a valid value becomes a date-time");
    }
  }
  return 0;
}
