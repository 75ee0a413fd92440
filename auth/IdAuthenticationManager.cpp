#include "auth/IdAuthenticationManager.h"

namespace bw {

TIdAuthenticationItem::TIdAuthenticationItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TIdAuthenticationItem::SetURL(const TIdURI& AValue) {
  FURI.SetProtocol(AValue.Protocol());
  FURI.SetUsername(AValue.Username());
  FURI.SetPassword(AValue.Password());
  FURI.SetHost(AValue.Host());
  FURI.SetPort(AValue.Port());
  FURI.SetPath(AValue.Path());
  FURI.SetDocument(AValue.Document());
  FURI.SetParams(AValue.Params());
  FURI.SetBookmark(AValue.Bookmark());
  FURI.SetIPVersion(AValue.IPVersion());
}

void TIdAuthenticationItem::SetParams(const TStrings& AValue) {
  FParams.BeginUpdate();
  FParams.Clear();
  for (int32_t i = 0; i < AValue.Count(); ++i) FParams.Add(AValue[i]);
  FParams.EndUpdate();
}

void TIdAuthenticationItem::Assign(TPersistent* ASource) {
  if (auto* item = dynamic_cast<TIdAuthenticationItem*>(ASource)) {
    if (item == this) return;
    SetURL(item->FURI);
    SetParams(item->FParams);
    return;
  }
  TCollectionItem::Assign(ASource);
}

TIdAuthenticationManager::TIdAuthenticationManager(TComponent* AOwner) : TIdBaseComponent(AOwner) {}

void TIdAuthenticationManager::AddAuthentication(TIdAuthentication* AAuthentication, const TIdURI& AURL) {
  TIdAuthenticationItem* item = FAuthentications.Add();
  item->SetURL(AURL);
  if (AAuthentication) item->SetParams(*AAuthentication->Params());
}

} // namespace bw
