/*
 * Makes the TLS handlers of an OpenSSL server. At static initialisation the class registers under
 * "OpenSSL". Init builds one server context from the options and from which events are set. Accept
 * gives each accepted socket a pass-through handler with that context. Handlers for connections
 * this side opens get their own copy of the options and route password requests back here. The
 * Fire methods and the three callbacks at the end forward to the user's events.
 */
#include "server/IdServerIOHandlerSSLOpenSSL.h"

namespace bw {

namespace {

// A name and a factory that constructs the class with the given owner.
const TIdServerSSLClassInfo GServerClass{
    u"TIdServerIOHandlerSSLOpenSSL",
    [](TComponent* AOwner) -> TComponent* { return new TIdServerIOHandlerSSLOpenSSL(AOwner); }};

// Runs once when this file's statics are initialised; the bool exists only to run it.
[[maybe_unused]] const bool GRegistered = [] {
  TlsRegistry().SetServerClass(u"OpenSSL", &GServerClass);
  return true;
}();

} // namespace

TIdServerSSLClass TIdServerIOHandlerSSLOpenSSL::ClassInfo() { return &GServerClass; }

TIdServerIOHandlerSSLOpenSSL::TIdServerIOHandlerSSLOpenSSL(TComponent* AOwner)
    : TIdServerIOHandlerSSLBase(AOwner), FxSSLOptions(std::make_unique<TIdSSLOptions>()) {
  // A server asks for no client certificate unless told to.
  FxSSLOptions->SetVerifyMode({});
}

TIdServerIOHandlerSSLOpenSSL::~TIdServerIOHandlerSSLOpenSSL() = default;

void TIdServerIOHandlerSSLOpenSSL::Init() {
  // Replaces any earlier context. Options are read only here, so a later change needs Init again.
  FSSLContext = std::make_unique<TIdSSLContext>();
  TIdSSLContext& context = *FSSLContext;
  context.SetParent(this);
  context.SetRootCertFile(FxSSLOptions->RootCertFile());
  context.SetCertFile(FxSSLOptions->CertFile());
  context.SetKeyFile(FxSSLOptions->KeyFile());
  context.SetDHParamsFile(FxSSLOptions->DHParamsFile());
  context.SetVerifyDepth(FxSSLOptions->VerifyDepth());
  context.SetVerifyMode(FxSSLOptions->VerifyMode());
  context.SetVerifyDirs(FxSSLOptions->VerifyDirs());
  context.SetCipherList(FxSSLOptions->CipherList());
  // The verify callback is enabled only when OnVerifyPeer is set. Status info is enabled when
  // either status event is set.
  context.SetVerifyOn(static_cast<bool>(FOnVerifyPeer));
  context.SetStatusInfoOn(static_cast<bool>(FOnStatusInfo) || static_cast<bool>(FOnStatusInfoEx));
  context.SetMethod(FxSSLOptions->Method());
  context.SetMode(FxSSLOptions->Mode());
  context.SetSSLVersions(FxSSLOptions->SSLVersions());
  context.BuildContext(sslCtxServer);
}

void TIdServerIOHandlerSSLOpenSSL::Shutdown() {
  // Accept after this hands its handlers a null context until Init runs again.
  FSSLContext.reset();
  TIdServerIOHandlerSSLBase::Shutdown();
}

std::unique_ptr<TIdIOHandler>
TIdServerIOHandlerSSLOpenSSL::Accept(TIdSocketHandle* ASocket, TIdThread* AListenerThread, TIdYarn* AYarn) {
  static_cast<void>(AListenerThread);
  static_cast<void>(AYarn);
  auto handler = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  handler->SetPassThrough(true);
  handler->Open();
  // On a failed accept the handler is freed and nothing of the TLS setup is applied.
  if (!handler->Binding()->Accept(ASocket->Handle())) return nullptr;
  handler->SetPeerContext(FSSLContext.get(), FxSSLOptions.get());
  handler->SetSSLSocket(std::make_unique<TIdSSLSocket>(this));
  return handler;
}

std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> TIdServerIOHandlerSSLOpenSSL::NewOutgoingHandler() {
  auto handler = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  handler->SetPassThrough(true);
  // A copy of the options per handler, so the FTP handlers can change their mode without touching
  // the server's.
  handler->SSLOptions()->Assign(FxSSLOptions.get());
  // The plain password request goes through FireGetPassword. The Ex handler is passed on as it
  // stands.
  handler->SetOnGetPassword([this](String& VPassword) { FireGetPassword(VPassword); });
  handler->SetOnGetPasswordEx(FOnGetPasswordEx);
  return handler;
}

std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdServerIOHandlerSSLOpenSSL::MakeClientIOHandler() {
  auto handler = NewOutgoingHandler();
  handler->SetIsPeer(false);
  return handler;
}

std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdServerIOHandlerSSLOpenSSL::MakeFTPSvrPort() {
  auto handler = NewOutgoingHandler();
  handler->SSLOptions()->SetMode(sslmBoth);
  // Shares this server's context and keeps its copy of the options. As a
  // peer it frees neither: whoever made it releases the options.
  handler->SetIsPeer(true);
  handler->SetPeerContext(FSSLContext.get(), handler->SSLOptions());
  return handler;
}

std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdServerIOHandlerSSLOpenSSL::MakeFTPSvrPasv() {
  auto handler = NewOutgoingHandler();
  handler->SSLOptions()->SetMode(sslmBoth);
  // Unlike MakeFTPSvrPort, no peer context is set here.
  handler->SetIsPeer(true);
  return handler;
}

void TIdServerIOHandlerSSLOpenSSL::FireStatusInfo(const String& AMsg) {
  if (FOnStatusInfo) FOnStatusInfo(AMsg);
}

void TIdServerIOHandlerSSLOpenSSL::FireGetPassword(String& VPassword) {
  if (FOnGetPassword) FOnGetPassword(VPassword);
}

void TIdServerIOHandlerSSLOpenSSL::FireGetPasswordEx(String& VPassword, bool AIsWrite) {
  if (FOnGetPasswordEx) FOnGetPasswordEx(this, VPassword, AIsWrite);
}

bool TIdServerIOHandlerSSLOpenSSL::FireVerifyPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth,
                                                  int32_t AError) {
  // With no handler every certificate is accepted, whatever AOk says.
  return FOnVerifyPeer ? FOnVerifyPeer(ACertificate, AOk, ADepth, AError) : true;
}

String TIdServerIOHandlerSSLOpenSSL::SupplyPassword(bool AIsWrite) {
  String password;
  FireGetPasswordEx(password, AIsWrite);
  // The Ex event is asked first, and the plain one only when it left the password empty. With
  // neither set, the result is empty.
  if (password.empty()) FireGetPassword(password);
  return password;
}

void TIdServerIOHandlerSSLOpenSSL::NotifyStateChange(const SSL* ASsl, int32_t AWhere, int32_t ARet,
                                                     const String& AStatusText) {
  FireStatusInfo(AStatusText);
  // Type and message texts are worked out only when the extended event is set.
  if (!FOnStatusInfoEx) return;
  String type;
  String message;
  StateChangeTexts(ASsl, AWhere, ARet, type, message);
  FOnStatusInfoEx(this, ASsl, AWhere, ARet, type, message);
}

bool TIdServerIOHandlerSSLOpenSSL::ConfirmPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth,
                                               int32_t AError) {
  return FireVerifyPeer(ACertificate, AOk, ADepth, AError);
}

} // namespace bw
