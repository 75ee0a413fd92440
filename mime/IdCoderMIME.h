// Base64 as MIME and HTTP authentication use it: the alphabet A-Z a-z 0-9 + /
// with "=" as the fill character, without line breaks.
#pragma once

#include "mime/IdCoder3to4.h"

namespace bw {

// The Base64 alphabet.
inline constexpr char GBase64CodeTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class TIdEncoderMIME : public TIdEncoder3to4, public TIdEncoderClassOps<TIdEncoderMIME> {
public:
  explicit TIdEncoderMIME(TComponent* AOwner = nullptr);
};

class TIdDecoderMIME : public TIdDecoder4to3, public TIdDecoderClassOps<TIdDecoderMIME> {
public:
  // Copies the decode table built once, at first use, from the alphabet.
  explicit TIdDecoderMIME(TComponent* AOwner = nullptr);
};

} // namespace bw
