// Program start: the application object, the main window, the message loop.
#include <QApplication>
#include <QFont>
#include <cstdio>
#include <cstdlib>

#include "app/MainThreadCalls.h"
#include "app/Unit1.h"
#include "platform/Threads.h"

namespace {

bool HaveDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

} // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fprintf(stderr, "brackwater: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                         "Run it under a virtual display, for example:  xvfb-run ./run.sh\n"
                         "or without any window system:  QT_QPA_PLATFORM=offscreen ./run.sh\n");
    return 2;
  }

  bw::SetMainThreadID();
  QApplication app(argc, argv);
  // The stored font is Tahoma; where it is missing, a sans-serif face that has
  // the CJK glyphs of the button captions stands in.
  QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                             {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                              QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});

  // Calls that worker threads hand to the main thread run from the event loop.
  InstallMainThreadWake();

  std::vector<std::string> warnings;
  TAppSettings settings = TAppSettings::Load(&warnings);
  for (const auto& w : warnings) std::fprintf(stderr, "brackwater: %s\n", w.c_str());

  // The main form is the one on the taskbar; other windows would be its children.
  TForm1 form(settings);
  Form1 = &form;
  form.show();
  int rc = app.exec();
  RemoveMainThreadWake();
  Form1 = nullptr;
  return rc;
}
