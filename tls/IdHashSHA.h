// SHA-256 and SHA-512/256 through the digest operation table (tls/IdFIPS.h).
// There is no own code behind them: they are available only while the table
// can compute them (OpenSSL bound; SHA-512/256 needs the 1.1.1 series or
// later). Digest authentication uses both.
#pragma once

#include "tls/IdHash.h"

namespace bw {

class TIdHashSHA256 : public TIdHashIntF {
public:
  bool IsIntfAvailable() override { return IsHashingIntfAvail() && IsHashAvail(haSHA256); }

protected:
  TIdHashIntCtx NewHookContext() override { return GetHashInst(haSHA256); }
};

class TIdHashSHA512_256 : public TIdHashIntF {
public:
  bool IsIntfAvailable() override { return IsHashingIntfAvail() && IsHashAvail(haSHA512_256); }

protected:
  TIdHashIntCtx NewHookContext() override { return GetHashInst(haSHA512_256); }
};

} // namespace bw
