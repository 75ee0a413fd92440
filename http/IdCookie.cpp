// Parsing walks the "Set-Cookie" value once, cutting it at ';' and '=' by
// index; each piece is copied once, so a long or many-attributed value costs
// time in proportion to its length. The store's list and collection change
// only under the write lock; readers share the read lock.
#include "http/IdCookie.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/IdTime.h"
#include "protocol/IdGlobalProtocols.h"
#include "protocol/IdInternetDates.h"
#include "http/IdPublicSuffix.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// --- Clock ---------------------------------------------------------------------------

std::atomic<bool> GClockReplaced{false};

std::mutex& ClockLock() {
  static std::mutex lock;
  return lock;
}

TIdCookieClock& ReplacedClock() {
  static TIdCookieClock clock;
  return clock;
}

// --- Text ----------------------------------------------------------------------------

using TView = std::u16string_view;

// Only spaces and tabs surround a name, a value or an attribute; any other
// control character stays where it is and refuses the cookie.
bool IsBlank(Char C) { return C == u' ' || C == u'\t'; }

TView TrimView(TView AText) {
  size_t first = 0;
  size_t last = AText.size();
  while (first < last && IsBlank(AText[first])) ++first;
  while (last > first && IsBlank(AText[last - 1])) --last;
  return AText.substr(first, last - first);
}

bool SameTextView(TView A, TView B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (LowCase(A[i]) != LowCase(B[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(TView AText, TView AHead) {
  return AText.size() >= AHead.size() && SameTextView(AText.substr(0, AHead.size()), AHead);
}

bool EndsWithIgnoringCase(TView AText, TView ATail) {
  return AText.size() >= ATail.size() && SameTextView(AText.substr(AText.size() - ATail.size()), ATail);
}

bool IsControl(Char C) { return C < u' ' || C == 0x7F; }

// Control characters would break the header line the cookie goes back in, or
// smuggle a second header into it. The tab is one of them: a cookie is kept
// as one line of tab-separated fields in cookie files, where a tab inside a
// value or path would split the line and lose the cookie on the next load.
bool HasControlCharacter(TView AText) { return std::any_of(AText.begin(), AText.end(), IsControl); }

// A tab may stand as a blank around the attributes; any other control
// character anywhere in the line refuses it, even in an attribute that a
// later one overrides.
bool HasControlOtherThanTab(TView AText) {
  return std::any_of(AText.begin(), AText.end(), [](Char c) { return IsControl(c) && c != u'\t'; });
}

bool IsHttpScheme(const String& AProtocol) {
  return SameText(AProtocol, u"http") || SameText(AProtocol, u"https");
}

bool IsSecureScheme(const String& AProtocol) { return SameText(AProtocol, u"https"); }

// --- Expiry --------------------------------------------------------------------------

// A '-' or a digit first, digits after it.
bool IsWholeNumber(TView AText) {
  if (AText.empty()) return false;
  const size_t first = AText[0] == u'-' ? 1 : 0;
  if (first == AText.size()) return false;
  return std::all_of(AText.begin() + static_cast<ptrdiff_t>(first), AText.end(),
                     [](Char c) { return c >= u'0' && c <= u'9'; });
}

// The expiry of a whole number of seconds from ANow. Zero and less mean long
// past (so that "Max-Age=0" deletes at once, whatever the clock's resolution);
// more than the calendar holds means its last moment.
TDateTime SecondsFromNow(TView ANumber, TDateTime ANow) {
  if (ANumber[0] == u'-') return MinDateTime;
  double seconds = 0;
  for (Char c : ANumber) {
    seconds = seconds * 10 + (c - u'0');
    if (seconds > 1e15) break; // past the calendar already
  }
  if (seconds == 0) return MinDateTime;
  return std::min(ANow + seconds / SecsPerDay, MaxDateTime);
}

// --- Attributes ----------------------------------------------------------------------

// What the attributes of one "Set-Cookie" value say, the last of each kind
// winning.
struct TCookieAttributes {
  bool HaveMaxAge = false;
  TDateTime MaxAgeExpiry = 0;
  bool HaveExpires = false;
  TDateTime ExpiresExpiry = 0;
  bool HaveDomain = false;
  String Domain;
  bool HavePath = false;
  String Path;
  bool Secure = false;
  bool HttpOnly = false;
};

void ReadAttribute(TView AAttribute, TDateTime ANow, const TIdURI& AURI, TCookieAttributes& VAttributes) {
  const size_t eq = AAttribute.find(u'=');
  const TView name = TrimView(AAttribute.substr(0, eq));
  // Taken as sent, quotes included: no attribute has a quoted form.
  const TView value = eq == TView::npos ? TView() : TrimView(AAttribute.substr(eq + 1));
  if (value.size() > static_cast<size_t>(IdCookieMaxAttributeSize)) return;

  if (SameTextView(name, u"Expires")) {
    TDateTime expiry = 0;
    if (IsWholeNumber(value)) {
      expiry = SecondsFromNow(value, ANow);
    } else {
      expiry = CookieDateToLocalTime(String(value));
    }
    if (expiry != 0) {
      VAttributes.HaveExpires = true;
      VAttributes.ExpiresExpiry = expiry;
    }
  } else if (SameTextView(name, u"Max-Age")) {
    if (IsWholeNumber(value)) {
      VAttributes.HaveMaxAge = true;
      VAttributes.MaxAgeExpiry = SecondsFromNow(value, ANow);
    }
  } else if (SameTextView(name, u"Domain")) {
    // An empty Domain says nothing, so an earlier one in the line stays in
    // force; a lone "." is a Domain of its own that asks for a host-only
    // cookie. Quotes and a port stay in the domain, which then matches no host:
    // the cookie is refused rather than given to a domain nobody named.
    if (value.empty()) return;
    const TView domain = value[0] == u'.' ? value.substr(1) : value;
    VAttributes.HaveDomain = true;
    VAttributes.Domain = LowerCase(String(domain));
  } else if (SameTextView(name, u"Path")) {
    VAttributes.HavePath = true;
    VAttributes.Path = !value.empty() && value[0] == u'/' ? String(value) : CookieDefaultPath(AURI);
  } else if (SameTextView(name, u"Secure")) {
    VAttributes.Secure = true;
  } else if (SameTextView(name, u"HttpOnly")) {
    VAttributes.HttpOnly = true;
  }
}

// The domain the cookie gets and whether it is host-only; false when the
// Domain attribute may not be used from AHost.
bool ResolveDomain(const TCookieAttributes& AAttributes, const String& AHost, String& VDomain,
                   bool& VHostOnly) {
  const String host = LowerCase(AHost);
  if (!AAttributes.HaveDomain || AAttributes.Domain.empty()) {
    VDomain = host;
    VHostOnly = true;
    return true;
  }
  const String& domain = AAttributes.Domain;
  if (!CookieDomainMatches(host, domain)) return false;
  // A public suffix may only name the host itself, and then the cookie stays
  // with that host; an address never covers more than itself either.
  if (domain == host && (!LooksLikeHostName(domain) || IsPublicSuffix(domain))) {
    VDomain = host;
    VHostOnly = true;
    return true;
  }
  if (IsPublicSuffix(domain)) return false;
  VDomain = domain;
  VHostOnly = false;
  return true;
}

// Names that vouch for how the cookie was set, so that a plain response or a
// sibling host cannot plant or overwrite one: "__Secure-" only with Secure
// (which only a secure response may set), and "__Host-" besides only for the
// one host (no Domain) and the whole site (Path=/). They match whatever the
// case, since a server that reads names without regard to case would take
// "__host-id" for its "__Host-id".
bool KeepsNamePrefixRules(TView AName, const TCookieAttributes& AAttributes) {
  const bool hostPrefix = StartsWithIgnoringCase(AName, u"__Host-");
  if (!hostPrefix && !StartsWithIgnoringCase(AName, u"__Secure-")) return true;
  if (!AAttributes.Secure) return false;
  return !hostPrefix || (AAttributes.Domain.empty() && AAttributes.HavePath && AAttributes.Path == u"/");
}

// The store may keep the cookie at all: a bounded size, and nothing in name,
// value or path that cannot go back into a header line or a cookie file.
bool FitsInStore(const TIdCookie& ACookie) {
  return ACookie.CookieName().size() + ACookie.Value().size() <=
             static_cast<size_t>(IdCookieMaxNameValueSize) &&
         !HasControlCharacter(ACookie.CookieName()) && !HasControlCharacter(ACookie.Value()) &&
         !HasControlCharacter(ACookie.Path());
}

} // namespace

// --- Clock ---------------------------------------------------------------------------

TDateTime CookieClockNow() {
  if (GClockReplaced.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(ClockLock());
    if (ReplacedClock()) return ReplacedClock()();
  }
  return Now();
}

void SetCookieClock(TIdCookieClock AClock) {
  std::lock_guard<std::mutex> guard(ClockLock());
  GClockReplaced.store(static_cast<bool>(AClock), std::memory_order_release);
  ReplacedClock() = std::move(AClock);
}

// --- Matching ------------------------------------------------------------------------

bool CookieDomainMatches(const String& AHost, const String& ADomain) {
  if (AHost.empty() || ADomain.empty()) return false;
  if (SameText(AHost, ADomain)) return true;
  if (AHost.size() <= ADomain.size() || !LooksLikeHostName(AHost) || !LooksLikeHostName(ADomain))
    return false;
  return EndsWithIgnoringCase(AHost, ADomain) && AHost[AHost.size() - ADomain.size() - 1] == u'.';
}

bool CookiePathMatches(const String& ARequestPath, const String& ACookiePath) {
  if (ARequestPath == ACookiePath) return true;
  if (ARequestPath.size() <= ACookiePath.size() ||
      ARequestPath.compare(0, ACookiePath.size(), ACookiePath) != 0) {
    return false;
  }
  return (!ACookiePath.empty() && ACookiePath.back() == u'/') || ARequestPath[ACookiePath.size()] == u'/';
}

String CookieDefaultPath(const TIdURI& AURI) {
  const String& path = AURI.Path();
  const size_t last = path.rfind(u'/');
  if (path.empty() || path[0] != u'/' || last == 0 || last == String::npos) return u"/";
  return path.substr(0, last);
}

String CookieRequestPath(const TIdURI& AURI) {
  String path = AURI.Path() + AURI.Document();
  return path.empty() ? String(u"/") : path;
}

// --- TIdCookie -----------------------------------------------------------------------

TIdCookie::TIdCookie(TCollection* ACollection) : TCollectionItem(nullptr) {
  FCreatedAt = CookieClockNow();
  SetLastAccessed(FCreatedAt);
  // Joined only now, under the store's lock, with every field in place.
  if (ACollection) SetCollection(ACollection);
}

TIdCookie::~TIdCookie() { SetCollection(nullptr); }

void TIdCookie::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TIdCookie*>(ASource);
  if (!source) {
    TCollectionItem::Assign(ASource);
    return;
  }
  if (source == this) return;
  FDomain = source->FDomain;
  FExpires = source->FExpires;
  FHttpOnly = source->FHttpOnly;
  FName = source->FName;
  FPath = source->FPath;
  FSecure = source->FSecure;
  FValue = source->FValue;
  FCreatedAt = source->FCreatedAt;
  FHostOnly = source->FHostOnly;
  SetLastAccessed(source->LastAccessed());
  FPersistent = source->FPersistent;
}

void TIdCookie::Unlist() {
  if (!FListedIn) return;
  TWriteLock lock(FListedIn->FRWLock);
  FListedIn->FCookieList.Remove(this);
  FListedIn = nullptr;
}

void TIdCookie::SetCollection(TCollection* AValue) {
  if (AValue == Collection()) return;
  Unlist();
  if (auto* from = dynamic_cast<TIdCookies*>(Collection())) {
    TWriteLock lock(from->FRWLock);
    TCollectionItem::SetCollection(nullptr);
  } else if (Collection()) {
    TCollectionItem::SetCollection(nullptr);
  }
  if (auto* to = dynamic_cast<TIdCookies*>(AValue)) {
    TWriteLock lock(to->FRWLock);
    TCollectionItem::SetCollection(to);
  } else if (AValue) {
    TCollectionItem::SetCollection(AValue);
  }
}

bool TIdCookie::ParseServerCookie(const String& ACookieText, const TIdURI* AURI) {
  if (!AURI || AURI->Host().empty()) return false;
  const TView text = ACookieText;
  if (HasControlOtherThanTab(text)) return false;
  const size_t semicolon = text.find(u';');
  const TView pair = text.substr(0, semicolon);
  const size_t eq = pair.find(u'=');
  if (eq == TView::npos) return false;
  const TView name = TrimView(pair.substr(0, eq));
  // Quotes belong to the value and go back as they came.
  const TView value = TrimView(pair.substr(eq + 1));
  if (name.empty() || HasControlCharacter(name) || HasControlCharacter(value)) return false;
  if (name.size() + value.size() > static_cast<size_t>(IdCookieMaxNameValueSize)) return false;

  const TDateTime now = CookieClockNow();
  TCookieAttributes attributes;
  for (size_t start = semicolon; start != TView::npos && start < text.size();) {
    const size_t next = text.find(u';', start + 1);
    ReadAttribute(text.substr(start + 1, next == TView::npos ? TView::npos : next - start - 1), now, *AURI,
                  attributes);
    start = next;
  }

  String domain;
  bool hostOnly = false;
  if (!ResolveDomain(attributes, AURI->Host(), domain, hostOnly)) return false;
  if (attributes.HttpOnly && !IsHttpScheme(AURI->Protocol())) return false;
  if (attributes.Secure && !IsSecureScheme(AURI->Protocol())) return false;
  if (!KeepsNamePrefixRules(name, attributes)) return false;
  const String path = attributes.HavePath ? attributes.Path : CookieDefaultPath(*AURI);
  if (HasControlCharacter(path)) return false;

  FName = String(name);
  FValue = String(value);
  FCreatedAt = now;
  SetLastAccessed(now);
  if (attributes.HaveMaxAge || attributes.HaveExpires) {
    FPersistent = true;
    FExpires = attributes.HaveMaxAge ? attributes.MaxAgeExpiry : attributes.ExpiresExpiry;
  } else {
    FPersistent = false;
    FExpires = MaxDateTime;
  }
  FDomain = domain;
  FHostOnly = hostOnly;
  FPath = path;
  FSecure = attributes.Secure;
  FHttpOnly = attributes.HttpOnly;
  return true;
}

bool TIdCookie::ParseClientCookie(const String& ACookieText) {
  const TView text = TrimView(ACookieText);
  const size_t nameEnd = std::min(text.find(u'='), text.find(u';'));
  const TView name = TrimView(text.substr(0, nameEnd));
  if (name.empty()) return false;
  TView value;
  if (nameEnd != TView::npos && text[nameEnd] == u'=') {
    TView rest = text.substr(nameEnd + 1);
    size_t lead = 0;
    while (lead < rest.size() && IsBlank(rest[lead])) ++lead;
    rest.remove_prefix(lead);
    if (!rest.empty() && rest[0] == u'"') {
      rest.remove_prefix(1);
      value = rest.substr(0, rest.find(u'"'));
    } else {
      value = TrimView(rest.substr(0, rest.find(u';')));
    }
  }
  FName = String(name);
  FValue = String(value);
  return true;
}

bool TIdCookie::IsAllowed(const TIdURI* AURI, bool SecureOnly) const {
  if (!AURI) return false;
  const String& host = AURI->Host();
  const bool hostMatches =
      FHostOnly ? !FDomain.empty() && SameText(host, FDomain) : CookieDomainMatches(host, FDomain);
  if (!hostMatches || !CookiePathMatches(CookieRequestPath(*AURI), FPath)) return false;
  if (FSecure && !(SecureOnly && IsSecureScheme(AURI->Protocol()))) return false;
  return !FHttpOnly || IsHttpScheme(AURI->Protocol());
}

int64_t TIdCookie::MaxAge() const {
  if (FExpires == 0) return -1;
  return static_cast<int64_t>(std::llround((FExpires - CookieClockNow()) * SecsPerDay));
}

bool TIdCookie::IsExpired() const { return FExpires != 0 && FExpires < CookieClockNow(); }

String TIdCookie::GetClientCookie() const { return FName + u'=' + FValue; }

String TIdCookie::GetServerCookie() const {
  String result = GetClientCookie();
  if (!FPath.empty()) result += u"; Path=" + FPath;
  if (!FDomain.empty()) result += u"; Domain=" + FDomain;
  if (FSecure) result += u"; Secure";
  if (FHttpOnly) result += u"; HttpOnly";
  const int64_t maxAge = MaxAge();
  if (maxAge >= 0) result += u"; Max-Age=" + IntToStr(maxAge);
  if (FExpires != 0) {
    // Kept inside the calendar once moved to UTC: an expiry at either end
    // of it (long past, or the session's end of time) has no written form
    // beyond.
    const TDateTime utc = std::clamp(FExpires - LocalOffsetFromUTC(), MinDateTime, MaxDateTime);
    result += u"; Expires=" + CookieDateText(true, utc);
  }
  return result;
}

// --- TIdCookieList -------------------------------------------------------------------

TIdCookie* TIdCookieList::Cookies(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(u"List index out of bounds (%d)", {AIndex});
  return FItems[static_cast<size_t>(AIndex)];
}

int32_t TIdCookieList::IndexOf(const TIdCookie* ACookie) const {
  auto it = std::find(FItems.begin(), FItems.end(), ACookie);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TIdCookieList::Insert(int32_t AIndex, TIdCookie* ACookie) {
  if (AIndex < 0 || AIndex > Count()) throw EListError(u"List index out of bounds (%d)", {AIndex});
  FItems.insert(FItems.begin() + AIndex, ACookie);
}

void TIdCookieList::Delete(int32_t AIndex) {
  Cookies(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

int32_t TIdCookieList::Remove(const TIdCookie* ACookie) {
  const int32_t index = IndexOf(ACookie);
  if (index >= 0) FItems.erase(FItems.begin() + index);
  return index;
}

// --- TIdCookies ----------------------------------------------------------------------

TIdCookies::TIdCookies(TPersistent* AOwner) : TCollectionOf<TIdCookie, TOwnedCollection>(AOwner) {}

TIdCookies::~TIdCookies() {
  // While the lock still exists: the cookies take themselves out under it.
  Clear();
}

TIdCookie* TIdCookies::Add() {
  TWriteLock lock(FRWLock);
  return TCollectionOf<TIdCookie, TOwnedCollection>::Add();
}

void TIdCookies::SetMaxCookies(int32_t AValue) { FMaxCookies = std::max(AValue, 1); }

void TIdCookies::SetMaxCookiesPerDomain(int32_t AValue) { FMaxCookiesPerDomain = std::max(AValue, 1); }

int32_t TIdCookies::IndexOfSameCookie(const TIdCookie& ACookie) const {
  for (int32_t i = 0; i < FCookieList.Count(); ++i) {
    const TIdCookie* stored = FCookieList[i];
    if (stored != &ACookie && stored->FName == ACookie.FName && SameText(stored->FDomain, ACookie.FDomain) &&
        stored->FPath == ACookie.FPath) {
      return i;
    }
  }
  return -1;
}

// A cookie from a plain response may not stand in for a Secure one of the
// same name whose domain and path it covers: it would be sent in the Secure
// one's place, or replace or delete it.
bool TIdCookies::ShadowsSecureCookie(const TIdCookie& ACookie) const {
  return std::any_of(FCookieList.begin(), FCookieList.end(), [&](const TIdCookie* AStored) {
    return AStored->FSecure && AStored->FName == ACookie.FName &&
           (CookieDomainMatches(AStored->FDomain, ACookie.FDomain) ||
            CookieDomainMatches(ACookie.FDomain, AStored->FDomain)) &&
           CookiePathMatches(ACookie.FPath, AStored->FPath);
  });
}

bool TIdCookies::AddCookie(TIdCookie* ACookie, const TIdURI* AURI, bool AReplaceOld) {
  if (!ACookie || !FitsInStore(*ACookie)) return false;
  // Leaving another store before this one is locked: never two at once.
  if (ACookie->Collection() && ACookie->Collection() != this) ACookie->SetCollection(nullptr);
  ACookie->Unlist();

  TWriteLock lock(FRWLock);
  const bool plain = AURI && !IsSecureScheme(AURI->Protocol());
  if (plain && (ACookie->FSecure || ShadowsSecureCookie(*ACookie))) return false;

  int32_t listIndex = -1;
  int32_t collectionIndex = -1;
  if (AReplaceOld) {
    listIndex = IndexOfSameCookie(*ACookie);
    if (listIndex >= 0) {
      TIdCookie* old = FCookieList[listIndex];
      if (AURI && !IsHttpScheme(AURI->Protocol()) && old->FHttpOnly) return false;
      ACookie->FCreatedAt = old->FCreatedAt;
      collectionIndex = old->Index();
      delete old;
    }
  }
  if (ACookie->IsExpired()) return false;

  Store(ACookie, listIndex);
  if (collectionIndex >= 0) ACookie->SetIndex(collectionIndex);
  EnforceLimits(ACookie);
  return true;
}

void TIdCookies::Store(TIdCookie* ACookie, int32_t AListIndex) {
  if (ACookie->Collection() != this) ACookie->SetCollection(this);
  ACookie->FLimitGroup = RegistrableDomain(ACookie->FDomain);
  ACookie->FListedIn = this;
  if (AListIndex >= 0) {
    FCookieList.Insert(AListIndex, ACookie);
  } else {
    FCookieList.Add(ACookie);
  }
}

TIdCookie* TIdCookies::EvictionCandidate(const TIdCookie* AKeep, const String& AGroup,
                                         bool AAllGroups) const {
  TIdCookie* result = nullptr;
  bool resultExpired = false;
  for (TIdCookie* cookie : FCookieList) {
    if (cookie == AKeep || (!AAllGroups && cookie->FLimitGroup != AGroup)) continue;
    const bool expired = cookie->IsExpired();
    // Expired ones first, then the least recently used, then the oldest.
    bool better = !result;
    if (!better && expired != resultExpired) {
      better = expired;
    } else if (!better) {
      const TDateTime accessed = cookie->LastAccessed();
      const TDateTime bestAccessed = result->LastAccessed();
      better =
          accessed < bestAccessed || (accessed == bestAccessed && cookie->FCreatedAt < result->FCreatedAt);
    }
    if (better) {
      result = cookie;
      resultExpired = expired;
    }
  }
  return result;
}

void TIdCookies::EnforceLimits(const TIdCookie* AKeep) {
  const String& group = AKeep->FLimitGroup;
  int32_t inGroup = static_cast<int32_t>(
      std::count_if(FCookieList.begin(), FCookieList.end(),
                    [&](const TIdCookie* ACookie) { return ACookie->FLimitGroup == group; }));
  while (inGroup > FMaxCookiesPerDomain) {
    TIdCookie* victim = EvictionCandidate(AKeep, group, false);
    if (!victim) break;
    delete victim;
    --inGroup;
  }
  while (FCookieList.Count() > FMaxCookies) {
    TIdCookie* victim = EvictionCandidate(AKeep, String(), true);
    if (!victim) break;
    delete victim;
  }
}

TIdCookie* TIdCookies::AddServerCookie(const String& ACookie, const TIdURI* AURI) {
  auto cookie = std::make_unique<TIdCookie>();
  if (!cookie->ParseServerCookie(ACookie, AURI) || !AddCookie(cookie.get(), AURI, true)) return nullptr;
  return cookie.release();
}

void TIdCookies::AddServerCookies(const TStrings& ACookies, const TIdURI* AURI) {
  for (int32_t i = 0; i < ACookies.Count(); ++i) AddServerCookie(ACookies[i], AURI);
}

TIdCookie* TIdCookies::AddClientCookie(const String& ACookie) {
  auto cookie = std::make_unique<TIdCookie>();
  if (!cookie->ParseClientCookie(ACookie) || !FitsInStore(*cookie)) return nullptr;
  TWriteLock lock(FRWLock);
  Store(cookie.get(), -1);
  EnforceLimits(cookie.get());
  return cookie.release();
}

void TIdCookies::AddClientCookies(const String& ACookies) {
  const TView text = ACookies;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(u';', start);
    if (end == TView::npos) end = text.size();
    AddClientCookie(String(text.substr(start, end - start)));
    start = end + 1;
  }
}

void TIdCookies::AddClientCookies(const TStrings& ACookies) {
  for (int32_t i = 0; i < ACookies.Count(); ++i) AddClientCookies(ACookies[i]);
}

std::vector<TIdCookie*> TIdCookies::CopiesOfAll() const {
  std::vector<std::unique_ptr<TIdCookie>> copies;
  {
    TReadLock lock(FRWLock);
    copies.reserve(static_cast<size_t>(FCookieList.Count()));
    for (TIdCookie* cookie : FCookieList) {
      copies.push_back(std::make_unique<TIdCookie>());
      copies.back()->Assign(cookie);
    }
  }
  std::vector<TIdCookie*> result;
  result.reserve(copies.size());
  for (auto& copy : copies) result.push_back(copy.release());
  return result;
}

void TIdCookies::AddCookies(const TIdCookies* ASource) {
  if (!ASource || ASource == this) return;
  std::vector<TIdCookie*> copies = ASource->CopiesOfAll();
  TWriteLock lock(FRWLock);
  for (size_t i = 0; i < copies.size(); ++i) {
    std::unique_ptr<TIdCookie> copy(copies[i]);
    copies[i] = nullptr;
    if (!FitsInStore(*copy)) continue;
    Store(copy.get(), -1);
    EnforceLimits(copy.release());
  }
}

void TIdCookies::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TIdCookies*>(ASource);
  if (!source) {
    TPersistent::Assign(ASource);
    return;
  }
  if (source == this) return;
  std::vector<TIdCookie*> copies = source->CopiesOfAll();
  TWriteLock lock(FRWLock);
  Clear();
  for (TIdCookie* copy : copies) {
    std::unique_ptr<TIdCookie> owned(copy);
    if (!FitsInStore(*owned)) continue;
    Store(owned.get(), -1);
    EnforceLimits(owned.release());
  }
}

void TIdCookies::Clear() {
  TWriteLock lock(FRWLock);
  while (Count() > 0) delete Items(Count() - 1);
  FCookieList.Clear();
}

void TIdCookies::Delete(int32_t AIndex) {
  TWriteLock lock(FRWLock);
  delete Items(AIndex);
}

void TIdCookies::RemoveExpired() {
  TWriteLock lock(FRWLock);
  for (int32_t i = FCookieList.Count() - 1; i >= 0; --i) {
    if (FCookieList[i]->IsExpired()) delete FCookieList[i];
  }
}

int32_t TIdCookies::GetCookieIndex(const String& AName, int32_t FirstIndex) const {
  TReadLock lock(FRWLock);
  for (int32_t i = std::max(FirstIndex, 0); i < Count(); ++i) {
    if (SameText(Items(i)->CookieName(), AName)) return i;
  }
  return -1;
}

int32_t TIdCookies::GetCookieIndex(const String& AName, const String& ADomain, int32_t FirstIndex) const {
  TReadLock lock(FRWLock);
  for (int32_t i = std::max(FirstIndex, 0); i < Count(); ++i) {
    const TIdCookie* cookie = Items(i);
    if (SameText(cookie->CookieName(), AName) && SameText(cookie->Domain(), ADomain)) return i;
  }
  return -1;
}

TIdCookie* TIdCookies::GetCookieByNameAndDomain(const String& AName, const String& ADomain) const {
  TReadLock lock(FRWLock);
  const int32_t index = GetCookieIndex(AName, ADomain);
  return index < 0 ? nullptr : Items(index);
}

TIdCookieList* TIdCookies::LockCookieList(TIdCookieAccess AAccessType) {
  if (AAccessType == caRead) {
    FRWLock.BeginRead();
  } else {
    FRWLock.BeginWrite();
  }
  return &FCookieList;
}

void TIdCookies::UnlockCookieList(TIdCookieAccess AAccessType) {
  if (AAccessType == caRead) {
    FRWLock.EndRead();
  } else {
    FRWLock.EndWrite();
  }
}

} // namespace bw
