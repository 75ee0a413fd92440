/*
 * Sets up the Base64 encoder and decoder with the alphabet and the "=" fill character; the decode
 * table is built once, on first use, and each decoder takes a copy.
 */
#include "mime/IdCoderMIME.h"

#include <cstring>

namespace bw {

namespace {

TIdBytes Base64Alphabet() {
  return TIdBytes(GBase64CodeTable, GBase64CodeTable + std::strlen(GBase64CodeTable));
}

const TIdDecodeTable& Base64DecodeTable() {
  // A function-local static, so C++ initializes it once, even when the first calls come from
  // several threads at the same time.
  static const TIdDecodeTable table = [] {
    TIdDecodeTable result;
    TIdDecoder4to3::ConstructDecodeTable(Base64Alphabet(), result);
    return result;
  }();
  return table;
}

} // namespace

TIdEncoderMIME::TIdEncoderMIME(TComponent* AOwner) : TIdEncoder3to4(AOwner) {
  FCodingTable = Base64Alphabet();
  FFillChar = u'=';
}

TIdDecoderMIME::TIdDecoderMIME(TComponent* AOwner) : TIdDecoder4to3(AOwner) {
  FCodingTable = Base64Alphabet();
  FDecodeTable = Base64DecodeTable();
  FFillChar = u'=';
}

} // namespace bw
