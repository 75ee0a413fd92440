// Cookies: TIdCookie is one cookie with the rules for reading it from a
// "Set-Cookie" value (or, for servers, from a "Cookie" header) and for
// deciding which requests get it; TIdCookies is the store, a collection of
// cookies that keeps the ones accepted in a list guarded by a many-readers /
// one-writer lock, so that a request thread and another thread can use one
// store at once. TIdCookieManager (http/IdCookieManager.h) puts it to work for
// the HTTP client.
//
// The rules are those of RFC 6265, with the later hardening browsers apply:
//
// - A Domain attribute that is a public suffix ("com", "co.uk", "github.io";
//   see http/IdPublicSuffix.h) is refused unless it names the request host
//   itself, which then gets a host-only cookie. A Domain attribute that is an
//   IP address gives a host-only cookie too: an address never matches any
//   other host, nor a name that ends in its digits.
// - A Secure cookie is sent only over TLS to an "https" URL, and a response
//   to a plain request can neither set one nor replace, shadow or delete a
//   Secure cookie of the same name whose domain and path it covers.
// - Names, values and paths with control characters, the tab among them, are
//   refused: they would break the "Cookie" header of every later request, and
//   a tab would split the cookie's line in a tab-separated cookie file.
// - A value goes back exactly as it came, quotes included: foo="bar" is sent
//   as foo="bar". Attribute values are taken as sent too, so a quoted Domain
//   or one with a port matches no host and the cookie is refused. An empty
//   Domain is ignored (an earlier one in the line stays in force); otherwise
//   the last Domain counts.
// - Names beginning with "__Secure-" or "__Host-" (case ignored) are stored
//   only with Secure, from a secure response; "__Host-" ones also only
//   without a Domain and with Path=/.
// - Names and paths compare case-sensitively (two cookies "SID" and "sid" are
//   two cookies); domains, host names and attribute names do not.
// - The request path a cookie's path must match is the whole path of the URL,
//   document included ("/v1/user/login"), not only its directory.
//
// The store is bounded, so that no server can make it grow without end:
// - a name and value of more than 4096 characters together, and any
//   attribute value of more than 1024 characters, are not taken (the cookie,
//   or the attribute alone);
// - at most 50 cookies per registrable domain ("example.co.uk" covers
//   www.example.co.uk and a.b.example.co.uk; an IP address is its own) and at
//   most 3000 in all, both settable per store. Storing one more drops expired
//   cookies first and then the least recently used one (the oldest
//   LastAccessed, then the oldest CreatedAt).
//
// Times are local date-times read from a clock that tests may replace.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/IdURI.h"
#include "platform/Collections.h"
#include "platform/StringList.h"
#include "platform/SyncObjs.h"
#include "platform/System.h"

namespace bw {

// --- Limits ----------------------------------------------------------------------------

inline constexpr int32_t IdCookieMaxNameValueSize = 4096;  // characters of name and value together
inline constexpr int32_t IdCookieMaxAttributeSize = 1024;  // characters of one attribute value
inline constexpr int32_t IdCookieDefaultMaxPerDomain = 50; // per registrable domain
inline constexpr int32_t IdCookieDefaultMaxCount = 3000;   // in one store

// --- Clock -------------------------------------------------------------------------------

// The local date-time the cookie rules read as "now": creation and access
// times, expiry. The system clock unless a test installed another; an empty
// function restores the system clock. Safe to call while other threads read
// the clock, but meant for tests.
using TIdCookieClock = std::function<TDateTime()>;
TDateTime CookieClockNow();
void SetCookieClock(TIdCookieClock AClock);

// --- Matching ------------------------------------------------------------------------------

// Whether a cookie for ADomain may go to AHost: both non-empty, and equal
// (case ignored), or AHost a host name ending in "." + ADomain where ADomain
// is a host name too (no IP address matches anything but itself).
bool CookieDomainMatches(const String& AHost, const String& ADomain);
// Whether a cookie for ACookiePath may go to a request for ARequestPath: equal,
// or ARequestPath begins with ACookiePath and either ACookiePath ends with '/'
// or the next character of ARequestPath is '/'. Case counts.
bool CookiePathMatches(const String& ARequestPath, const String& ACookiePath);
// The path a cookie gets when it names none: the URL's directory without its
// last '/' ("/a/b/" for /a/b/c.html gives "/a/b"), or "/" at the top.
String CookieDefaultPath(const TIdURI& AURI);
// The path compared with a cookie's path: the URL's path and document, "/"
// when both are empty.
String CookieRequestPath(const TIdURI& AURI);

class TIdCookies;

// --- One cookie -------------------------------------------------------------------------

class TIdCookie : public TCollectionItem {
public:
  // A new cookie is created and last accessed now; it joins ACollection when
  // one is given.
  explicit TIdCookie(TCollection* ACollection = nullptr);
  // Leaves its store's list and its collection first.
  ~TIdCookie() override;

  // Copies every field from another cookie.
  void Assign(TPersistent* ASource) override;
  // Leaving a store takes the cookie out of the store's list too; leaving and
  // joining a store happen under that store's write lock.
  void SetCollection(TCollection* AValue) override;

  // Reads a "Set-Cookie" value received for AURI into this cookie; answers
  // whether the cookie may be stored. On a false answer the cookie is left as
  // it was.
  virtual bool ParseServerCookie(const String& ACookieText, const TIdURI* AURI);
  // Reads the first name=value pair of a "Cookie" header a client sent.
  virtual bool ParseClientCookie(const String& ACookieText);
  // Whether a request to AURI gets this cookie; SecureOnly says that the
  // request goes over TLS.
  virtual bool IsAllowed(const TIdURI* AURI, bool SecureOnly) const;

  // name=value, as a "Cookie" header carries it.
  String ClientCookie() const { return GetClientCookie(); }
  // The cookie as a "Set-Cookie" value: name=value, then Path, Domain,
  // Secure, HttpOnly, Max-Age (when 0 or more) and Expires (when set).
  String ServerCookie() const { return GetServerCookie(); }
  String CookieText() const { return GetServerCookie(); }

  // -1 without an expiry, otherwise the seconds from now to it, rounded.
  int64_t MaxAge() const;
  // An expiry is set and lies before now.
  bool IsExpired() const;

  const String& CookieName() const { return FName; }
  void SetCookieName(const String& AValue) { FName = AValue; }
  const String& Value() const { return FValue; }
  void SetValue(const String& AValue) { FValue = AValue; }
  // The host (host-only cookies) or the Domain attribute, lower case,
  // without a leading '.'.
  const String& Domain() const { return FDomain; }
  void SetDomain(const String& AValue) { FDomain = AValue; }
  const String& Path() const { return FPath; }
  void SetPath(const String& AValue) { FPath = AValue; }
  // Local date-time; 0 means none.
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool AValue) { FHttpOnly = AValue; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  TDateTime CreatedAt() const { return FCreatedAt; }
  void SetCreatedAt(TDateTime AValue) { FCreatedAt = AValue; }
  bool HostOnly() const { return FHostOnly; }
  void SetHostOnly(bool AValue) { FHostOnly = AValue; }
  // Readers of a store set this while they share the read lock: it is the
  // one field that changes under that lock.
  TDateTime LastAccessed() const { return FLastAccessed.load(std::memory_order_relaxed); }
  void SetLastAccessed(TDateTime AValue) { FLastAccessed.store(AValue, std::memory_order_relaxed); }
  bool Persistent() const { return FPersistent; }
  void SetPersistent(bool AValue) { FPersistent = AValue; }

protected:
  virtual String GetServerCookie() const;
  virtual String GetClientCookie() const;

private:
  friend class TIdCookies;
  // Takes the cookie out of the list of the store that holds it.
  void Unlist();

  String FDomain;
  TDateTime FExpires = 0;
  bool FHttpOnly = false;
  String FName;
  String FPath;
  bool FSecure = false;
  String FValue;
  TDateTime FCreatedAt = 0;
  bool FHostOnly = false;
  std::atomic<TDateTime> FLastAccessed{0};
  bool FPersistent = false;

  TIdCookies* FListedIn = nullptr; // the store whose list holds the cookie
  String FLimitGroup;              // the registrable domain the store counts it under
};

// --- The list of stored cookies -----------------------------------------------------------

// The cookies a store holds, in the order they were stored (a replacement
// takes the place of the cookie it replaces). It does not own them. Read it
// only between LockCookieList and UnlockCookieList of its store.
class TIdCookieList : public TObject {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // A bad index raises EListError "List index out of bounds (%d)".
  TIdCookie* Cookies(int32_t AIndex) const;
  TIdCookie* operator[](int32_t AIndex) const { return Cookies(AIndex); }
  int32_t IndexOf(const TIdCookie* ACookie) const;

  void Add(TIdCookie* ACookie) { FItems.push_back(ACookie); }
  void Insert(int32_t AIndex, TIdCookie* ACookie);
  void Delete(int32_t AIndex);
  // Answers the index the cookie had, -1 when it was not there.
  int32_t Remove(const TIdCookie* ACookie);
  void Clear() { FItems.clear(); }

  std::vector<TIdCookie*>::const_iterator begin() const { return FItems.begin(); }
  std::vector<TIdCookie*>::const_iterator end() const { return FItems.end(); }

private:
  std::vector<TIdCookie*> FItems;
};

enum TIdCookieAccess : uint8_t { caRead, caReadWrite };

// --- The store ----------------------------------------------------------------------------

// Every cookie the store keeps is both an item of the collection and an entry
// of the list. The operations below take the lock themselves. Indexing with
// Cookies() and the pointers the Add... operations answer are safe while no
// other thread writes to the store: hold LockCookieList around them when
// another thread might. Deleting a stored cookie takes the write lock, so it
// must not happen while the same thread holds only the read lock.
class TIdCookies : public TCollectionOf<TIdCookie, TOwnedCollection> {
public:
  explicit TIdCookies(TPersistent* AOwner);
  ~TIdCookies() override;

  // A new empty cookie in the collection, not in the list: AddCookie stores it.
  TIdCookie* Add();
  // Stores ACookie (one of this collection's items or a free one, which joins
  // it) and answers whether it was stored; when not, the caller still owns
  // it. With AReplaceOld a stored cookie of the same name, domain and path
  // gives way, and the new one takes its creation time and its place. An
  // expired cookie is not stored, so an expired "Set-Cookie" only deletes.
  // With AURI (the URL of the response that set it) the rules of the response
  // apply: a non-HTTP URL cannot replace an HttpOnly cookie, and a plain one
  // cannot store a Secure cookie or touch one (see the unit's comment).
  bool AddCookie(TIdCookie* ACookie, const TIdURI* AURI, bool AReplaceOld = true);
  // Reads a "Set-Cookie" value received for AURI and stores it; answers the
  // stored cookie or null.
  TIdCookie* AddServerCookie(const String& ACookie, const TIdURI* AURI);
  void AddServerCookies(const TStrings& ACookies, const TIdURI* AURI);
  // Reads a client's name=value pair and stores it as it is; null when
  // there was none.
  TIdCookie* AddClientCookie(const String& ACookie);
  // Each piece between ';' of the text, or each entry of the list.
  void AddClientCookies(const String& ACookies);
  void AddClientCookies(const TStrings& ACookies);
  // Copies of every cookie of ASource, without matching or expiry checks.
  // The source is read first and then this store written, never both locked
  // at once, so two stores copying from each other cannot block each other.
  void AddCookies(const TIdCookies* ASource);
  // From another store: clears this one and copies; anything else raises
  // EConvertError.
  void Assign(TPersistent* ASource) override;
  void Clear();
  void Delete(int32_t AIndex);
  // Drops every expired cookie, the last first.
  void RemoveExpired();

  // The collection's items from FirstIndex on, name (and domain) compared
  // without regard to case; -1 or null when absent.
  int32_t GetCookieIndex(const String& AName, int32_t FirstIndex = 0) const;
  int32_t GetCookieIndex(const String& AName, const String& ADomain, int32_t FirstIndex = 0) const;
  TIdCookie* GetCookieByNameAndDomain(const String& AName, const String& ADomain) const;
  TIdCookie* Cookies(int32_t AIndex) const { return Items(AIndex); }
  TIdCookie* operator[](int32_t AIndex) const { return Items(AIndex); }

  // caRead takes the read lock, caReadWrite the write lock; both answer the
  // list. Every lock is given back with UnlockCookieList of the same kind.
  TIdCookieList* LockCookieList(TIdCookieAccess AAccessType);
  void UnlockCookieList(TIdCookieAccess AAccessType);

  // The bounds of the store (at least 1 each); lowering one takes effect with
  // the next cookie stored.
  int32_t MaxCookies() const { return FMaxCookies; }
  void SetMaxCookies(int32_t AValue);
  int32_t MaxCookiesPerDomain() const { return FMaxCookiesPerDomain; }
  void SetMaxCookiesPerDomain(int32_t AValue);

private:
  friend class TIdCookie;

  // Under the write lock: ACookie joins the collection and the list (at
  // AListIndex, -1 for the end), and the bounds are enforced around it.
  void Store(TIdCookie* ACookie, int32_t AListIndex);
  void EnforceLimits(const TIdCookie* AKeep);
  // The cookie to drop first among those of AGroup (all with AAllGroups),
  // never AKeep; null when there is none.
  TIdCookie* EvictionCandidate(const TIdCookie* AKeep, const String& AGroup, bool AAllGroups) const;
  int32_t IndexOfSameCookie(const TIdCookie& ACookie) const;
  bool ShadowsSecureCookie(const TIdCookie& ACookie) const;
  std::vector<TIdCookie*> CopiesOfAll() const;

  TIdCookieList FCookieList;
  mutable TMultiReadExclusiveWriteSynchronizer FRWLock;
  int32_t FMaxCookies = IdCookieDefaultMaxCount;
  int32_t FMaxCookiesPerDomain = IdCookieDefaultMaxPerDomain;
};

} // namespace bw
