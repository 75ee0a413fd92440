// Locked integer and boolean values.
#include "stack/IdThreadSafe.h"

namespace bw {

namespace {

// Wrap-around arithmetic in the unsigned type: signed overflow is undefined in
// C++, and a counter that runs over must keep counting.
int32_t WrapAdd(int32_t A, int32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}

int32_t WrapSub(int32_t A, int32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) - static_cast<uint32_t>(B));
}

} // namespace

// --- TIdThreadSafeInteger -------------------------------------------------------

int32_t TIdThreadSafeInteger::Value() const {
  TCriticalSectionLock lock(FCriticalSection);
  return FValue;
}

void TIdThreadSafeInteger::SetValue(int32_t AValue) {
  TCriticalSectionLock lock(FCriticalSection);
  FValue = AValue;
}

int32_t TIdThreadSafeInteger::Increment(int32_t AValue) {
  TCriticalSectionLock lock(FCriticalSection);
  const int32_t before = FValue;
  FValue = WrapAdd(FValue, AValue);
  return before;
}

int32_t TIdThreadSafeInteger::Decrement(int32_t AValue) {
  TCriticalSectionLock lock(FCriticalSection);
  const int32_t before = FValue;
  FValue = WrapSub(FValue, AValue);
  return before;
}

// --- TIdThreadSafeBoolean -------------------------------------------------------

bool TIdThreadSafeBoolean::Value() const {
  TCriticalSectionLock lock(FCriticalSection);
  return FValue;
}

void TIdThreadSafeBoolean::SetValue(bool AValue) {
  TCriticalSectionLock lock(FCriticalSection);
  FValue = AValue;
}

bool TIdThreadSafeBoolean::Toggle() {
  TCriticalSectionLock lock(FCriticalSection);
  FValue = !FValue;
  return FValue;
}

} // namespace bw
