// TIdCookieManager: the cookie store the HTTP client talks to. After every
// header block the client hands it the "Set-Cookie" values with the request
// URL; before every request it asks for the "Cookie" header of the URL. The
// manager owns its store (TIdCookies, http/IdCookie.h, where the rules and
// the bounds are described) and lets its owner see, and refuse, each new
// cookie. A request thread and another thread may use one manager at once.
#pragma once

#include <functional>
#include <memory>

#include "core/IdComponent.h"
#include "http/IdCookie.h"
#include "protocol/IdHeaderList.h"
#include "protocol/IdURI.h"
#include "platform/StringList.h"

namespace bw {

class TIdCookieManager;

// Called with the store when the manager is created and before it goes.
using TIdCookieManagerEvent = std::function<void(TObject* ASender, TIdCookies* ACookieCollection)>;
// Called before a new cookie is stored; clearing VAccept refuses it. The
// cookie is not in the store yet; the handler may change it.
using TIdNewCookieEvent = std::function<void(TObject* ASender, TIdCookie* ACookie, bool& VAccept)>;

class TIdCookieManager : public TIdBaseComponent {
public:
  // Creates the store and then calls AOnCreate, which is kept as OnCreate: a
  // handler set after construction has missed the moment.
  explicit TIdCookieManager(TComponent* AOwner = nullptr, TIdCookieManagerEvent AOnCreate = {});
  // Drops expired cookies, calls OnDestroy and releases the store.
  ~TIdCookieManager() override;

  // Reads one "Set-Cookie" value received for AURL and stores the cookie when
  // the rules and OnNewCookie allow.
  void AddServerCookie(const String& ACookie, const TIdURI* AURL);
  // The same for each entry, in order.
  void AddServerCookies(const TStrings& ACookies, const TIdURI* AURL);
  // Adds one "Cookie" header for a request to AURL to AHeaders (beside any
  // that is there already), with the cookies the request gets: longer paths
  // first, then the ones created earlier; they count as used now. Nothing
  // when no cookie fits. Expired cookies are dropped first. SecureOnly says
  // that the request goes over TLS.
  void GenerateClientCookies(const TIdURI* AURL, bool SecureOnly, TIdHeaderList* AHeaders);
  // Copies of every cookie of another manager, without further checks.
  void AddCookies(const TIdCookieManager* ASource);
  // Stores a copy of ACookie when it has a domain and OnNewCookie accepts it.
  void CopyCookie(TIdCookie* ACookie);

  TIdCookies* CookieCollection() const { return FCookieCollection.get(); }

  const TIdCookieManagerEvent& OnCreate() const { return FOnCreate; }
  void SetOnCreate(TIdCookieManagerEvent AValue) { FOnCreate = std::move(AValue); }
  const TIdCookieManagerEvent& OnDestroy() const { return FOnDestroy; }
  void SetOnDestroy(TIdCookieManagerEvent AValue) { FOnDestroy = std::move(AValue); }
  const TIdNewCookieEvent& OnNewCookie() const { return FOnNewCookie; }
  void SetOnNewCookie(TIdNewCookieEvent AValue) { FOnNewCookie = std::move(AValue); }

protected:
  // The constructor and the destructor call these as this class defines
  // them; a subclass hears of creation and destruction through the events.
  virtual void NotifyCreate();
  virtual void NotifyDestroy();
  // Calls OnNewCookie with VAccept starting true and answers VAccept.
  virtual bool AcceptNewCookie(TIdCookie* ACookie);
  void CleanupCookieList();

private:
  TIdCookieManagerEvent FOnCreate;
  TIdCookieManagerEvent FOnDestroy;
  TIdNewCookieEvent FOnNewCookie;
  std::unique_ptr<TIdCookies> FCookieCollection;
};

} // namespace bw
