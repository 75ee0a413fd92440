// TIdAuthenticationManager: an optional component that records, per URL, the
// parameters of the authentications that completed (for the program to
// inspect), and keeps the scheme objects of finished challenges per origin
// (scheme, host and port), so that the HTTP client can answer a later request
// to the same origin with them (Digest goes on with its nonce and count). An
// object is only ever handed back for the origin it was kept for.
#pragma once

#include <map>
#include <memory>

#include "auth/IdAuthentication.h"
#include "core/IdComponent.h"
#include "protocol/IdURI.h"
#include "platform/Collections.h"
#include "platform/StringList.h"

namespace bw {

class TIdAuthenticationItem : public TCollectionItem {
public:
  explicit TIdAuthenticationItem(TCollection* ACollection);

  TIdURI* URL() { return &FURI; }
  // Copies every part of the given URL (its text form, nothing shared).
  void SetURL(const TIdURI& AValue);
  TStringList* Params() { return &FParams; }
  // Copies the lines.
  void SetParams(const TStrings& AValue);

  // From another item: both the URL and the parameters; anything else is
  // refused as by the base.
  void Assign(TPersistent* ASource) override;

private:
  TIdURI FURI;
  TStringList FParams;
};

class TIdAuthenticationCollection : public TCollectionOf<TIdAuthenticationItem, TOwnedCollection> {
public:
  explicit TIdAuthenticationCollection(TPersistent* AOwner) : TCollectionOf(AOwner) {}

  TIdAuthenticationItem* GetAuthItem(int32_t AIndex) const { return Items(AIndex); }
  // Assigns AValue to the item at AIndex.
  void SetAuthItem(int32_t AIndex, TIdAuthenticationItem* AValue) { Items(AIndex)->Assign(AValue); }
};

class TIdAuthenticationManager : public TIdBaseComponent {
public:
  explicit TIdAuthenticationManager(TComponent* AOwner = nullptr);

  TIdAuthenticationCollection* Authentications() { return &FAuthentications; }
  // Records the URL with a copy of the scheme's Params lines.
  void AddAuthentication(TIdAuthentication* AAuthentication, const TIdURI& AURL);

  // Keeps the object for its origin (AuthOriginOf), replacing one kept
  // before; an empty origin or a null object keeps nothing.
  void KeepAuthentication(const String& AOrigin, std::unique_ptr<TIdAuthentication> AAuthentication);
  // The object kept for exactly this origin, taken out of the manager; null
  // when there is none.
  std::unique_ptr<TIdAuthentication> TakeAuthentication(const String& AOrigin);
  int32_t KeptCount() const { return static_cast<int32_t>(FKept.size()); }

private:
  TIdAuthenticationCollection FAuthentications{this};
  std::map<String, std::unique_ptr<TIdAuthentication>> FKept;
};

// The origin of a URL as one text: the scheme and host in lower case and the
// port, the scheme's default port when the URL names none ("http" 80,
// "https" 443). Empty without a host.
String AuthOriginOf(const TIdURI& AURL);

} // namespace bw
