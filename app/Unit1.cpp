// The test window.
#include "app/Unit1.h"

#include "core/IdException.h"
#include "platform/SysUtils.h"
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
// The HTTP client and its TLS I/O handler are created here, owned by the window,
// with the values of the stored description. They arrive with the HTTP client;
// until then the window has none.
void TForm1::CreateNetworkComponents() {}
// --------------------------------------------------------------------------------

String TForm1::FetchLoginPage() {
  throw EIdException(u"The HTTPS client is not built yet: %s cannot be fetched.", {FSettings.LoginURL()});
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
