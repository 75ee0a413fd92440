// TIdAuthenticationManager: an optional component that records, per URL, the
// parameters of the authentications that completed. Nothing in the stack
// reads the records back; they are there for the program to inspect.
#pragma once

#include <memory>

#include "auth/IdAuthentication.h"
#include "core/IdComponent.h"
#include "http/IdURI.h"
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

private:
  TIdAuthenticationCollection FAuthentications{this};
};

} // namespace bw
