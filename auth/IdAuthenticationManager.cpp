/*
 * Implements the manager's two stores. One is a collection of items holding copies of a URL and a
 * scheme's parameter lines; the other is a map from origin text to scheme objects, whose ownership
 * moves in on keep and out on take. AuthOriginOf builds the map key, so keeping and taking only
 * meet when both sides pass the same origin text.
 */
#include "auth/IdAuthenticationManager.h"

#include "platform/SysUtils.h"

namespace bw {

TIdAuthenticationItem::TIdAuthenticationItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TIdAuthenticationItem::SetURL(const TIdURI& AValue) {
  // Copied part by part, so the item's URL shares nothing with the source.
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
  // The clear and the adds are bracketed as one update of the list.
  FParams.BeginUpdate();
  FParams.Clear();
  for (int32_t i = 0; i < AValue.Count(); ++i) FParams.Add(AValue[i]);
  FParams.EndUpdate();
}

void TIdAuthenticationItem::Assign(TPersistent* ASource) {
  if (auto* item = dynamic_cast<TIdAuthenticationItem*>(ASource)) {
    // Assigning an item to itself must stop here: SetParams would clear FParams before reading
    // from it, losing every line.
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

void TIdAuthenticationManager::KeepAuthentication(const String& AOrigin,
                                                  std::unique_ptr<TIdAuthentication> AAuthentication) {
  if (AOrigin.empty() || !AAuthentication) return;
  // Any object kept before under this origin is replaced and destroyed.
  FKept[AOrigin] = std::move(AAuthentication);
}

std::unique_ptr<TIdAuthentication> TIdAuthenticationManager::TakeAuthentication(const String& AOrigin) {
  const auto found = FKept.find(AOrigin);
  if (found == FKept.end()) return nullptr;
  // Ownership moves to the caller and the entry is erased, so a second take for the same origin
  // returns null.
  std::unique_ptr<TIdAuthentication> result = std::move(found->second);
  FKept.erase(found);
  return result;
}

String AuthOriginOf(const TIdURI& AURL) {
  if (AURL.Host().empty()) return String();
  String port = AURL.Port();
  if (port.empty() && SameText(AURL.Protocol(), u"http")) port = u"80";
  if (port.empty() && SameText(AURL.Protocol(), u"https")) port = u"443";
  return LowerCase(AURL.Protocol()) + u"://" + LowerCase(AURL.Host()) + u":" + port;
}

} // namespace bw
