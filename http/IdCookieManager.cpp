// The manager parses and asks outside the store's lock, and holds the lock
// only to store, to purge and to read the cookies a request gets.
#include "http/IdCookieManager.h"

#include <algorithm>
#include <vector>

namespace bw {

// The store is made before the constructor body runs, so the OnCreate handler called from
// NotifyCreate always receives a live collection.
TIdCookieManager::TIdCookieManager(TComponent* AOwner, TIdCookieManagerEvent AOnCreate)
    : TIdBaseComponent(AOwner), FOnCreate(std::move(AOnCreate)),
      FCookieCollection(std::make_unique<TIdCookies>(this)) {
  NotifyCreate();
}

TIdCookieManager::~TIdCookieManager() {
  // Expired cookies are purged before OnDestroy sees the store, and the store is released only
  // after the handler has run.
  CleanupCookieList();
  NotifyDestroy();
  FCookieCollection.reset();
}

void TIdCookieManager::NotifyCreate() {
  if (FOnCreate) FOnCreate(this, FCookieCollection.get());
}

void TIdCookieManager::NotifyDestroy() {
  if (FOnDestroy) FOnDestroy(this, FCookieCollection.get());
}

bool TIdCookieManager::AcceptNewCookie(TIdCookie* ACookie) {
  bool accept = true;
  if (FOnNewCookie) FOnNewCookie(this, ACookie, accept);
  return accept;
}

void TIdCookieManager::CleanupCookieList() { FCookieCollection->RemoveExpired(); }

void TIdCookieManager::AddServerCookie(const String& ACookie, const TIdURI* AURL) {
  auto cookie = std::make_unique<TIdCookie>();
  if (!cookie->ParseServerCookie(ACookie, AURL) || !AcceptNewCookie(cookie.get())) return;
  // AddCookie answering true hands ownership to the store, so release stops a double delete; a
  // refused cookie is freed when the pointer goes out of scope.
  if (FCookieCollection->AddCookie(cookie.get(), AURL, true)) cookie.release();
}

void TIdCookieManager::AddServerCookies(const TStrings& ACookies, const TIdURI* AURL) {
  for (int32_t i = 0; i < ACookies.Count(); ++i) AddServerCookie(ACookies[i], AURL);
}

void TIdCookieManager::GenerateClientCookies(const TIdURI* AURL, bool SecureOnly, TIdHeaderList* AHeaders) {
  if (!AURL || !AHeaders) return;
  // Purging takes the store's write lock, so it must happen before the read lock below is taken.
  CleanupCookieList();

  String value;
  TIdCookieList* list = FCookieCollection->LockCookieList(caRead);
  try {
    std::vector<TIdCookie*> cookies;
    for (TIdCookie* cookie : *list) {
      if (cookie->IsAllowed(AURL, SecureOnly)) cookies.push_back(cookie);
    }
    // Equal lengths and creation times keep the stored order.
    std::stable_sort(cookies.begin(), cookies.end(), [](const TIdCookie* A, const TIdCookie* B) {
      // Longer paths come first: a cookie for "/a/b" (length 4) precedes one for "/" (length 1);
      // equal lengths fall back to the earlier creation time.
      if (A->Path().size() != B->Path().size()) return A->Path().size() > B->Path().size();
      return A->CreatedAt() < B->CreatedAt();
    });
    const TDateTime now = CookieClockNow();
    for (TIdCookie* cookie : cookies) {
      // LastAccessed is the one field that may change under the read lock; it feeds
      // least-recently-used eviction.
      cookie->SetLastAccessed(now);
      if (!value.empty()) value += u"; ";
      value += cookie->ClientCookie();
    }
  } catch (...) {
    FCookieCollection->UnlockCookieList(caRead);
    throw;
  }
  FCookieCollection->UnlockCookieList(caRead);
  if (!value.empty()) AHeaders->AddValue(u"Cookie", value);
}

void TIdCookieManager::AddCookies(const TIdCookieManager* ASource) {
  // Copying a manager into itself is skipped, so no cookie is stored twice.
  if (ASource && ASource != this) FCookieCollection->AddCookies(ASource->CookieCollection());
}

void TIdCookieManager::CopyCookie(TIdCookie* ACookie) {
  if (!ACookie) return;
  auto copy = std::make_unique<TIdCookie>();
  copy->Assign(ACookie);
  if (copy->Domain().empty() || !AcceptNewCookie(copy.get())) return;
  // With no URI, AddCookie applies none of the response rules (HttpOnly, Secure).
  if (FCookieCollection->AddCookie(copy.get(), nullptr, true)) copy.release();
}

} // namespace bw
