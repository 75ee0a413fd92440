// The test window.
#include "app/Unit1.h"

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "platform/SysUtils.h"
#include "tls/IdSSLOpenSSL.h"
#include "ui_Unit1.h"

using namespace bw;

TForm1* Form1 = nullptr;

TForm1::TForm1(const TAppSettings& ASettings, QWidget* AParent)
    : QWidget(AParent), TComponent(nullptr), FUi(std::make_unique<Ui::TForm1>()), FSettings(ASettings) {
  FUi->setupUi(this);
  Memo1 = FUi->Memo1;
  Button1 = FUi->Button1;
  Button2 = FUi->Button2;
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
  CreateNetworkComponents();
}

// The owned network components go with the component base, after this.
TForm1::~TForm1() = default;

// ---- Stored settings of the network components --------------------------------
// The HTTP client and its TLS I/O handler, owned by the window, with the values
// of the stored description; the trust settings and the read time-out come
// from the program's settings.
void TForm1::CreateNetworkComponents() {
  IdSSLIOHandlerSocketOpenSSL1 = new TIdSSLIOHandlerSocketOpenSSL(this);
  IdSSLIOHandlerSocketOpenSSL1->SetName(u"IdSSLIOHandlerSocketOpenSSL1");
  IdSSLIOHandlerSocketOpenSSL1->SetMaxLineAction(maException);
  IdSSLIOHandlerSocketOpenSSL1->SetPort(0);
  IdSSLIOHandlerSocketOpenSSL1->SetDefaultPort(0);
  TIdSSLOptions* ssl = IdSSLIOHandlerSocketOpenSSL1->SSLOptions();
  ssl->SetMode(sslmUnassigned);
  ssl->SetVerifyMode({sslvrfPeer});
  ssl->SetVerifyDepth(FSettings.VerifyDepth);
  ssl->SetRootCertFile(FSettings.CAFile);

  IdHTTP1 = new TIdHTTP(this);
  IdHTTP1->SetName(u"IdHTTP1");
  IdHTTP1->SetIOHandler(IdSSLIOHandlerSocketOpenSSL1);
  IdHTTP1->SetAllowCookies(true);
  IdHTTP1->ProxyParams()->SetBasicAuthentication(false);
  IdHTTP1->ProxyParams()->SetProxyPort(0);
  TIdHTTPRequest* request = IdHTTP1->Request();
  request->SetContentLength(-1);
  request->SetContentRangeStart(-1);
  request->SetContentRangeEnd(-1);
  request->SetContentRangeInstanceLength(-1);
  request->SetAccept(u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  request->SetBasicAuthentication(false);
  request->SetUserAgent(u"Mozilla/3.0 (compatible; Brackwater Library)");
  request->Ranges()->SetUnits(u"bytes");
  IdHTTP1->SetHTTPOptions({hoForceEncodeParams});
  // Not stored: the bound on a silent server, for the status line and body.
  IdHTTP1->SetReadTimeout(FSettings.ReadTimeoutMs);
}
// --------------------------------------------------------------------------------

String TForm1::FetchLoginPage() {
  IdSSLIOHandlerSocketOpenSSL1->SSLOptions()->SetMethod(sslvSSLv23);
  return IdHTTP1->Get(FSettings.LoginURL());
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  try {
    AddLine(FetchLoginPage());
  } catch (const Exception& E) {
    // Every failure is reported in the memo; the window stays usable.
    AddLine(E.Message());
  }
}

void TForm1::Button2Click(QObject* /*Sender*/) {}

void TForm1::AddLine(const String& AText) {
  // The memo breaks lines at CR LF, LF or CR alike.
  QString text = QString::fromStdU16String(AText);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar(u'\r'), QChar(u'\n'));
  Memo1->appendPlainText(text);
}

QStringList TForm1::MemoLines() const { return Memo1->toPlainText().split(QChar(u'\n')); }
