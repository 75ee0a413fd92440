// The shared part of the socket stack: usage counting, the resolution rules,
// error raising and texts, local address lists.
#include "stack/IdStack.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/IdComponent.h"
#include "core/IdTextRoutines.h"
#include "platform/Format.h"
#include "stack/IdIPAddress.h"
#include "stack/IdResourceStringsStack.h"
#include "stack/IdStackLinux.h"

namespace bw {

namespace {

// The stack lock guards the usage count, the instance and the class; it lives
// for the whole process (a function-local static, so that components made
// during static initialisation find it).
struct TStackState {
  // Guards UsageCount, StackClass and every store to Instance; it is a plain std::mutex, so
  // nothing called while it is held may call back into IncUsage, DecUsage, UsageCount or
  // SetStackClass, or that thread deadlocks.
  std::mutex Lock;
  int32_t UsageCount = 0;
  // The factory IncUsage calls when the count goes from 0 to 1; SetStackClass replaces it, which
  // only affects the next instance made.
  TIdStackClass StackClass = [] { return std::unique_ptr<TIdStack>(new TIdStackLinux()); };
  // Atomic so that ProcessStack can read it without the mutex: the release store in IncUsage pairs
  // with its acquire load, so a reader sees a fully built stack or null.
  std::atomic<TIdStack*> Instance{nullptr};
};

TStackState& State() {
  // Built on first call, which C++ makes thread-safe, so the hooks below can reach it during
  // static initialisation regardless of the order of translation units.
  static TStackState state;
  return state;
}

// Every component counts as one user of the stack: the component base calls
// these through its hooks, since it sits below this layer.
const bool GHooksInstalled = [] {
  // Runs when this unit's statics are initialised, so the component base has the counting hooks
  // before any component made afterwards needs them.
  SetStackUsageHooks({&TIdStack::IncUsage, &TIdStack::DecUsage});
  return true;
}();

struct TErrorText {
  int32_t Code;
  const Char* Text;
};

// Searched linearly by WSTranslateSocketErrorMsg; a code missing here still gets its number in the
// message, just with empty text.
constexpr TErrorText GErrorTexts[] = {
    {Id_WSAEINTR, RSStackEINTR},
    {Id_WSAEBADF, RSStackEBADF},
    {Id_WSAEACCES, RSStackEACCES},
    {Id_WSAEFAULT, RSStackEFAULT},
    {Id_WSAEINVAL, RSStackEINVAL},
    {Id_WSAEMFILE, RSStackEMFILE},
    {Id_WSAEWOULDBLOCK, RSStackEWOULDBLOCK},
    {Id_WSAEINPROGRESS, RSStackEINPROGRESS},
    {Id_WSAEALREADY, RSStackEALREADY},
    {Id_WSAENOTSOCK, RSStackENOTSOCK},
    {Id_WSAEDESTADDRREQ, RSStackEDESTADDRREQ},
    {Id_WSAEMSGSIZE, RSStackEMSGSIZE},
    {Id_WSAEPROTOTYPE, RSStackEPROTOTYPE},
    {Id_WSAENOPROTOOPT, RSStackENOPROTOOPT},
    {Id_WSAEPROTONOSUPPORT, RSStackEPROTONOSUPPORT},
    {Id_WSAESOCKTNOSUPPORT, RSStackESOCKTNOSUPPORT},
    {Id_WSAEOPNOTSUPP, RSStackEOPNOTSUPP},
    {Id_WSAEPFNOSUPPORT, RSStackEPFNOSUPPORT},
    {Id_WSAEAFNOSUPPORT, RSStackEAFNOSUPPORT},
    {Id_WSAEADDRINUSE, RSStackEADDRINUSE},
    {Id_WSAEADDRNOTAVAIL, RSStackEADDRNOTAVAIL},
    {Id_WSAENETDOWN, RSStackENETDOWN},
    {Id_WSAENETUNREACH, RSStackENETUNREACH},
    {Id_WSAENETRESET, RSStackENETRESET},
    {Id_WSAECONNABORTED, RSStackECONNABORTED},
    {Id_WSAECONNRESET, RSStackECONNRESET},
    {Id_WSAENOBUFS, RSStackENOBUFS},
    {Id_WSAEISCONN, RSStackEISCONN},
    {Id_WSAENOTCONN, RSStackENOTCONN},
    {Id_WSAESHUTDOWN, RSStackESHUTDOWN},
    {Id_WSAETOOMANYREFS, RSStackETOOMANYREFS},
    {Id_WSAETIMEDOUT, RSStackETIMEDOUT},
    {Id_WSAECONNREFUSED, RSStackECONNREFUSED},
    {Id_WSAELOOP, RSStackELOOP},
    {Id_WSAENAMETOOLONG, RSStackENAMETOOLONG},
    {Id_WSAEHOSTDOWN, RSStackEHOSTDOWN},
    {Id_WSAEHOSTUNREACH, RSStackEHOSTUNREACH},
    {Id_WSAENOTEMPTY, RSStackENOTEMPTY},
};

// SameText ignores case, so "localhost" and "LocalHost" both match.
bool IsLocalHostName(const String& AHost) { return SameText(AHost, u"LOCALHOST"); }

} // namespace

// --- Local addresses and datagram facts ----------------------------------

TIdStackLocalAddress::TIdStackLocalAddress(TCollection* ACollection, const String& AIPAddress,
                                           TIdIPVersion AIPVersion)
    : TCollectionItem(ACollection), FIPVersion(AIPVersion), FIPAddress(AIPAddress) {}

TIdStackLocalAddressIPv4::TIdStackLocalAddressIPv4(TCollection* ACollection, const String& AIPAddress,
                                                   const String& ASubNetMask)
    : TIdStackLocalAddress(ACollection, AIPAddress, Id_IPv4), FSubNetMask(ASubNetMask) {}

TIdStackLocalAddressIPv6::TIdStackLocalAddressIPv6(TCollection* ACollection, const String& AIPAddress)
    : TIdStackLocalAddress(ACollection, AIPAddress, Id_IPv6) {}

// Items join through their own constructors (they need their address), so
// the list has no factory of its own.
TIdStackLocalAddressList::TIdStackLocalAddressList() : TCollection(nullptr) {}

TIdStackLocalAddress* TIdStackLocalAddressList::Addresses(int32_t AIndex) const {
  return ItemsAs<TIdStackLocalAddress>(AIndex);
}

// Compares text exactly, so two spellings of the same IPv6 address do not match each other.
int32_t TIdStackLocalAddressList::IndexOfIP(const String& AIP) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (Addresses(i)->IPAddress() == AIP) return i;
  }
  return -1;
}

int32_t TIdStackLocalAddressList::IndexOfIP(const String& AIP, TIdIPVersion AIPVersion) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TIdStackLocalAddress* item = Addresses(i);
    if (item->IPVersion() == AIPVersion && item->IPAddress() == AIP) return i;
  }
  return -1;
}

// The constructor calls this, so no field is ever left uninitialised; versions default to IPv4.
void TIdPacketInfo::Reset() {
  SourceIP.clear();
  SourcePort = 0;
  SourceIF = 0;
  SourceIPVersion = Id_IPv4;
  DestIP.clear();
  DestPort = 0;
  DestIF = 0;
  DestIPVersion = Id_IPv4;
  TTL = 0;
}

// --- The process-wide instance ---------------------------------------------

TIdStack* ProcessStack() { return State().Instance.load(std::memory_order_acquire); }

void TIdStack::IncUsage() {
  TStackState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  // Only the first user builds the instance; each Toss leaves before the increment, so a failed
  // creation leaves the count at 0 and the next IncUsage tries again.
  if (state.UsageCount == 0) {
    if (state.Instance.load(std::memory_order_relaxed) != nullptr) EIdException::Toss(RSStackAlreadyCreated);
    if (!state.StackClass) EIdException::Toss(RSStackClassUndefined);
    // The factory runs with the lock held, so it must not itself take a usage.
    std::unique_ptr<TIdStack> stack = state.StackClass();
    if (!stack) EIdException::Toss(RSStackClassUndefined);
    state.Instance.store(stack.release(), std::memory_order_release);
  }
  ++state.UsageCount;
}

void TIdStack::DecUsage() {
  TStackState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  // A surplus DecUsage is ignored, so the count never goes negative.
  if (state.UsageCount == 0) return;
  if (--state.UsageCount == 0) {
    // The pointer is cleared before the delete, so ProcessStack cannot hand out a stack being
    // destroyed; the destructor runs under the lock.
    delete state.Instance.exchange(nullptr, std::memory_order_acq_rel);
  }
}

int32_t TIdStack::UsageCount() {
  TStackState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.UsageCount;
}

void TIdStack::SetStackClass(TIdStackClass AClass) {
  TStackState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.StackClass = std::move(AClass);
}

TIdStack::TIdStack() = default;
TIdStack::~TIdStack() = default;

// --- Shared operations -------------------------------------------------------

TIdIPv6Address TIdStack::HostToNetwork(const TIdIPv6Address& AValue) {
  TIdIPv6Address result;
  // Each group goes through the integer overload of its element type; the order of the groups is
  // kept and only their bytes are converted.
  for (size_t i = 0; i < result.size(); ++i) result[i] = HostToNetwork(AValue[i]);
  return result;
}

TIdIPv6Address TIdStack::NetworkToHost(const TIdIPv6Address& AValue) {
  TIdIPv6Address result;
  for (size_t i = 0; i < result.size(); ++i) result[i] = NetworkToHost(AValue[i]);
  return result;
}

String TIdStack::WSTranslateSocketErrorMsg(int32_t AErr) {
  const Char* text = u"";
  // The first entry with the code wins; an unknown code leaves text empty.
  for (const TErrorText& entry : GErrorTexts) {
    if (entry.Code == AErr) {
      text = entry.Text;
      break;
    }
  }
  // Gives "Socket Error # <code>" followed by the text, as the header describes.
  return Format(RSStackError, {AErr, String(text)});
}

void TIdStack::RaiseSocketError(int32_t AErr) {
  const String msg = WSTranslateSocketErrorMsg(AErr);
  // Not-a-socket raises the subclass so handlers can catch it on its own; CreateError never
  // returns, so the next line is reached only for other codes.
  if (AErr == Id_WSAENOTSOCK) EIdNotASocket::CreateError(AErr, msg);
  EIdSocketError::CreateError(AErr, msg);
}

void TIdStack::SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t, int32_t) {
  // Keep-alive tuning is a wish, never a failure.
  try {
    // Only the on/off option is applied; a socket error from it is swallowed, while any other
    // exception passes through.
    SetSocketOption(ASocket, Id_SOL_SOCKET, Id_SO_KEEPALIVE, AEnabled ? 1 : 0);
  } catch (const EIdSocketError&) {
  }
}

// A ones'-complement sum of 16-bit words read in host order; a trailing odd byte is added as a
// small value. Example on a little-endian host, bytes 01 02 03: the word is 0x0201, plus 0x03
// gives 0x0204, with no carry to fold, so the result is ~0x0204 = 0xFDFB.
uint16_t TIdStack::CalcCheckSum(const TIdBytes& AData) {
  uint32_t sum = 0;
  const size_t n = AData.size();
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    uint16_t word;
    std::memcpy(&word, &AData[i], 2); // host order
    sum += word;
  }
  if (i < n) sum += AData[i];
  // Two folds are needed because the first can itself carry: 0x1FFFF becomes 0x10000, and the
  // second fold gives 0x10001, which the cast after ~ turns into 0xFFFE.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

bool TIdStack::IsIP(const String& AIP) {
  // The same reading the socket addresses are built with, so whatever this
  // approves is the address a connect goes to.
  bool err = true;
  // err starts true, and the answer comes only from the flag ParseIPv4Text leaves; the parsed
  // value is not used.
  ParseIPv4Text(AIP, err);
  return !err;
}

String TIdStack::ResolveHost(const String& AHost, TIdIPVersion AIPVersion) {
  // For IPv6 a literal is returned in its canonical form; an empty canonical text means it is not
  // a literal, so the name goes to the resolver.
  switch (AIPVersion) {
  case Id_IPv4:
    if (IsLocalHostName(AHost)) return u"127.0.0.1";
    if (IsIP(AHost)) return AHost;
    return LookupHostAddress(AHost, Id_IPv4);
  case Id_IPv6: {
    if (IsLocalHostName(AHost)) return u"::1";
    String canonical = CanonicalIPv6Text(AHost);
    if (!canonical.empty()) return canonical;
    return LookupHostAddress(AHost, Id_IPv6);
  }
  }
  // Reached only for an IP version that neither case handles.
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

int32_t TIdStack::CheckForSocketError(int32_t AResult) {
  if (AResult == Id_SOCKET_ERROR) RaiseLastSocketError();
  return AResult;
}

int32_t TIdStack::CheckForSocketError(int32_t AResult, std::initializer_list<int32_t> AIgnore) {
  // On an ignored failure the error code is returned instead of the result, so the caller can tell
  // which failure it was.
  if (AResult != Id_SOCKET_ERROR) return AResult;
  const int32_t err = WSGetLastError();
  for (int32_t ignored : AIgnore) {
    if (ignored == err) return err;
  }
  RaiseSocketError(err);
  // Only reached when an override broke its promise to raise.
  TIdStack::RaiseSocketError(err);
}

void TIdStack::RaiseLastSocketError() {
  const int32_t err = WSGetLastError();
  RaiseSocketError(err);
  TIdStack::RaiseSocketError(err);
}

bool TIdStack::IsValidIPv4MulticastGroup(const String& AValue) {
  bool err = true;
  const uint32_t first = ParseIPv4Text(AValue, err) >> 24;
  return !err && first >= 224 && first <= 239;
}

bool TIdStack::IsValidIPv6MulticastGroup(const String& AValue) {
  // The first byte of the address, not the first two characters of its text:
  // the canonical text drops leading zeros, so ff0::1 (0FF0:...) reads "FF0".
  TIdIPv6Address address;
  return !TryIPv6TextToAddress(AValue, address) && address[0] >> 8 == 0xFF;
}

void TIdStack::AddLocalAddressesToList(TStrings& AAddresses) {
  // A fresh list on every call, so each call queries the system again.
  TIdStackLocalAddressList list;
  GetLocalAddressList(list);
  AAddresses.BeginUpdate();
  // EndUpdate runs on both paths, so a failing Add does not leave AAddresses stuck in an update.
  try {
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TIdStackLocalAddress* item = list.Addresses(i);
      if (item->IPVersion() == Id_IPv4) AAddresses.Add(item->IPAddress());
    }
  } catch (...) {
    AAddresses.EndUpdate();
    throw;
  }
  AAddresses.EndUpdate();
}

String TIdStack::LocalAddress() {
  TIdStackLocalAddressList list;
  GetLocalAddressList(list);
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TIdStackLocalAddress* item = list.Addresses(i);
    // The first IPv4 entry in the order GetLocalAddressList gave; IPv6 entries are skipped.
    if (item->IPVersion() == Id_IPv4) return item->IPAddress();
  }
  return String();
}

TStrings* TIdStack::LocalAddresses() {
  // Made on first use and owned by this stack; each call clears and refills the same list, so a
  // caller that wants to keep the addresses must copy them before the next call.
  if (!FLocalAddresses) FLocalAddresses = std::make_unique<TStringList>();
  FLocalAddresses->Clear();
  AddLocalAddressesToList(*FLocalAddresses);
  return FLocalAddresses.get();
}

} // namespace bw
