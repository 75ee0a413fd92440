// Fuzz target: the I/O handler's line reading, as the protocol code reads
// status lines, headers and replies from the wire.
//
// The first four bytes choose how to read the rest (the peer's bytes):
//   byte 0  bits 0-2  the terminator: LF given as an empty text, LF, CR LF,
//                     CR, CR LF CR LF, "aab" (which overlaps itself), LF in
//                     UTF-16LE, CR LF in the 8-bit encoding
//           bit 3     decode lines as 8-bit instead of the default (ASCII)
//           bit 4     MaxLineAction maSplit instead of maException
//           bit 5     with maSplit: through ReadLnSplit instead of the action
//           bit 6     after its bytes the peer falls silent instead of closing
//           bit 7     receive straight into the input buffer's tail
//   byte 1            the maximum line length (0: none)
//   byte 2  bits 0-3  the peer's bytes come in pieces of this size (0: one)
//           bits 4-7  RecvBufferSize (0: the default)
//   byte 3  bit 0     the maximum as MaxLineLength rather than as argument
// Lines are read until the data end, each call compared with a plain model of
// the rules over the whole input. Short inputs are read again split in two at
// every offset, which must give the same lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "MemoryIOHandler.h"
#include "core/IdTextEncoding.h"

namespace {

using namespace bw;
using fuzzio::TMemoryIOHandler;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "IOHandlerReadLn: check failed: %s\n", AWhat);
  std::abort();
}

struct TSettings {
  String Terminator;
  IIdTextEncodingPtr Encoding;
  bool Split = false;
  bool ThroughReadLnSplit = false;
  bool Silent = false;
  bool Direct = false;
  int32_t MaxLength = 0;
  bool MaxAsProperty = false;
  size_t First = 0; // the first piece, when not 0
  size_t Piece = 0;
  int32_t RecvBufferSize = 0;
};

enum TOutcome { oLine, oOverflow, oClosed, oTimedOut };

struct TExpected {
  TOutcome Outcome;
  size_t LineLength = 0; // bytes of the line
  size_t Consumed = 0;   // bytes the call takes from the input
  bool WasSplit = false;
};

// Every position where the terminator starts in the input, in order.
std::vector<size_t> Matches(const TIdBytes& AData, const TIdBytes& ATerm) {
  std::vector<size_t> result;
  for (size_t p = 0; p + ATerm.size() <= AData.size(); ++p) {
    if (std::equal(ATerm.begin(), ATerm.end(), AData.begin() + static_cast<ptrdiff_t>(p)))
      result.push_back(p);
  }
  return result;
}

// The rules over the whole input from AAt on: the first terminator, checked
// against the maximum (counting a CR that belongs to the line ending); when
// there is none, the data still unsearched decide whether the line is too long
// already or the read runs out.
TExpected Model(const TIdBytes& AData, const std::vector<size_t>& AMatches, size_t AAt, size_t ATermLength,
                bool ADropCR, int32_t AMax, bool ASplit, bool ASilent) {
  const size_t rest = AData.size() - AAt;
  const size_t t = ATermLength;
  const auto match = std::lower_bound(AMatches.begin(), AMatches.end(), AAt);
  const size_t found = match == AMatches.end() ? std::string::npos : *match - AAt;
  const size_t max = static_cast<size_t>(AMax);
  const bool tooLong = AMax > 0 && (found != std::string::npos ? found > max : rest + 1 > max + t);
  if (tooLong) {
    if (!ASplit) return {oOverflow};
    return {oLine, max, max, true};
  }
  if (found == std::string::npos) return {ASilent ? oTimedOut : oClosed};
  size_t length = found;
  if (ADropCR && found > 0 && AData[AAt + found - 1] == '\r') --length;
  return {oLine, length, found + t, false};
}

// Reads every line of AData delivered as the settings say, checking each call.
void ReadAll(const TIdBytes& AData, const TSettings& AS) {
  TMemoryIOHandler handler;
  if (AS.RecvBufferSize > 0) handler.SetRecvBufferSize(AS.RecvBufferSize);
  handler.SetMaxLineAction(AS.Split && !AS.ThroughReadLnSplit ? maSplit : maException);
  if (AS.MaxAsProperty) handler.SetMaxLineLength(AS.MaxLength);
  handler.Load(AData.data(), AData.size(), AS.First, AS.Piece, AS.Silent, AS.Direct);
  handler.Open();

  const IIdTextEncodingPtr encoding = AS.Encoding ? AS.Encoding : SharedASCIIEncoding();
  const String& termText = AS.Terminator.empty() ? String(u"\n") : AS.Terminator;
  const TIdBytes term = encoding->GetBytes(termText);
  const bool dropCR = term.size() == 1 && term[0] == '\n' && termText == u"\n";
  const int32_t maxArgument = AS.MaxAsProperty ? -1 : AS.MaxLength;
  const std::vector<size_t> matches = Matches(AData, term);

  size_t at = 0;
  for (size_t calls = 0;; ++calls) {
    Require(calls <= AData.size() + 1, "every line takes a byte at least");
    const TExpected expected =
        Model(AData, matches, at, term.size(), dropCR, AS.MaxLength, AS.Split, AS.Silent);
    String line;
    bool wasSplit = false;
    TOutcome outcome = oLine;
    try {
      if (AS.ThroughReadLnSplit) {
        line = handler.ReadLnSplit(wasSplit, AS.Terminator, TIdIOHandler::UseDefaultTimeout, maxArgument,
                                   AS.Encoding);
        Require(handler.MaxLineAction() == maException, "ReadLnSplit restores the action");
        Require(wasSplit == handler.ReadLnSplit(), "ReadLnSplit reports the flag");
      } else {
        line = handler.ReadLn(AS.Terminator, TIdIOHandler::UseDefaultTimeout, maxArgument, AS.Encoding);
        wasSplit = handler.ReadLnSplit();
      }
      if (handler.ReadLnTimedout()) outcome = oTimedOut;
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      outcome = oOverflow;
    } catch (const EIdConnClosedGracefully&) {
      outcome = oClosed;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "IOHandlerReadLn: unexpected exception: %s\n", e.what());
      std::abort();
    }
    if (AS.ThroughReadLnSplit) {
      Require(handler.MaxLineAction() == maException, "ReadLnSplit restores the action after a failure");
    }

    Require(outcome == expected.Outcome, "the call ends as the rules say");
    if (outcome != oLine) {
      Require(line.empty(), "no text without a line");
      // Whatever ended the read, the bytes not taken are still buffered.
      if (outcome != oOverflow) {
        Require(handler.Drained(), "the read waited for every byte");
        Require(static_cast<size_t>(handler.InputBuffer()->Size()) == AData.size() - at,
                "the bytes not taken stay buffered");
      }
      return;
    }
    Require(wasSplit == expected.WasSplit, "ReadLnSplit says whether the line was cut");
    const String model =
        expected.LineLength > 0
            ? encoding->GetString(AData.data() + at, static_cast<int32_t>(expected.LineLength))
            : String();
    Require(line == model, "the line decodes the bytes before its terminator");
    at += expected.Consumed;
  }
}

constexpr const char16_t* kTerminators[8] = {u"", u"\n", u"\r\n", u"\r", u"\r\n\r\n", u"aab", u"\n", u"\r\n"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 4 || ASize > (1u << 16)) return 0;
  fuzzio::KeepStack();
  const uint8_t choice = AData[0];
  TSettings settings;
  const unsigned termChoice = choice & 7;
  settings.Terminator = kTerminators[termChoice];
  if (termChoice == 6) {
    settings.Encoding = SharedUTF16LEEncoding();
  } else if (termChoice == 7 || (choice & 8) != 0) {
    settings.Encoding = Shared8BitEncoding();
  }
  settings.Split = (choice & 16) != 0;
  settings.ThroughReadLnSplit = settings.Split && (choice & 32) != 0;
  settings.Silent = (choice & 64) != 0;
  settings.Direct = (choice & 128) != 0;
  settings.MaxLength = AData[1];
  settings.Piece = AData[2] & 15;
  settings.RecvBufferSize = AData[2] >> 4;
  settings.MaxAsProperty = (AData[3] & 1) != 0;

  const TIdBytes data(AData + 4, AData + ASize);
  ReadAll(data, settings);

  // How the bytes arrive must not matter: in two pieces split anywhere.
  if (data.size() <= 64) {
    // Receives of a few hundred bytes take both pieces whole; the default
    // size would only make each run touch 32 KiB of fresh memory.
    settings.RecvBufferSize = 512;
    settings.Piece = 0;
    for (size_t cut = 1; cut < data.size(); ++cut) {
      settings.First = cut;
      ReadAll(data, settings);
    }
  }
  return 0;
}
