// The message-digest class family: the base with the byte-array, text and
// stream entry points, the class that digests through the digest operation
// table (tls/IdFIPS.h), and the class that has its own code and uses the
// table only when the table can do its algorithm.
//
// Every entry point ends in DigestRange, which reads a counted range of a
// stream in chunks; nothing ever loads a whole stream into memory.
#pragma once

#include <cstdint>

#include "core/IdBytes.h"
#include "core/IdTextEncoding.h"
#include "platform/Streams.h"
#include "platform/System.h"
#include "tls/IdFIPS.h"

namespace bw {

class TIdHash : public TObject {
public:
  // The text encoded with ADestEncoding (the default encoding, ASCII, when
  // none is given), digested.
  TIdBytes HashString(const String& ASrc, IIdTextEncodingPtr ADestEncoding = {});
  String HashStringAsHex(const String& AStr, IIdTextEncodingPtr ADestEncoding = {});
  TIdBytes HashBytes(const TIdBytes& ASrc);
  String HashBytesAsHex(const TIdBytes& ASrc);
  // From the stream's position to its end.
  TIdBytes HashStream(TStream* AStream);
  String HashStreamAsHex(TStream* AStream);
  // From AStartPos (the current position when negative), ASize bytes or the
  // rest of the stream when ASize is negative or larger than the rest. A
  // start at or past the end digests nothing. A null stream raises
  // EArgumentException.
  TIdBytes HashStream(TStream* AStream, int64_t AStartPos, int64_t ASize);
  String HashStreamAsHex(TStream* AStream, int64_t AStartPos, int64_t ASize);

  // The digest as hexadecimal text.
  virtual String DigestToHex(const TIdBytes& AValue) = 0;
  virtual bool IsAvailable() { return true; }

protected:
  // The digest of the next ASize (0 or more) bytes of AStream. A stream that
  // ends early is digested as far as it goes.
  virtual TIdBytes DigestRange(TStream* AStream, int64_t ASize) = 0;

  // Reads until ACount bytes are in ABuffer or the stream gives nothing more;
  // returns the count read. Streams may return less than asked before their
  // end, so one short read does not mean the data is over.
  static int64_t ReadChunk(TStream* AStream, uint8_t* ABuffer, int64_t ACount);
};

// Digests through the operation table.
class TIdHashIntF : public TIdHash {
public:
  // Upper-case hexadecimal of all digest bytes.
  String DigestToHex(const TIdBytes& AValue) override;
  bool IsAvailable() override { return IsIntfAvailable(); }
  // Whether the table can digest this class's algorithm.
  virtual bool IsIntfAvailable() { return IsHashingIntfAvail(); }

  // The size of the pieces handed to the table's update entry.
  static constexpr int64_t HookChunkSize = 2048;

protected:
  // A fresh table context for this class's algorithm.
  virtual TIdHashIntCtx NewHookContext() = 0;
  // Feeds the range to the table chunk by chunk; the final entry runs (and
  // releases the context) also when reading raises.
  TIdBytes DigestRange(TStream* AStream, int64_t ASize) override;
};

// Digests through the table when it can, with its own code otherwise.
class TIdHashNativeAndIntF : public TIdHashIntF {
public:
  // Always able to digest: the own code needs nothing loaded.
  bool IsAvailable() override { return true; }

protected:
  // The own digest; empty here.
  virtual TIdBytes OwnDigestRange(TStream* AStream, int64_t ASize);
  TIdBytes DigestRange(TStream* AStream, int64_t ASize) override;
};

} // namespace bw
