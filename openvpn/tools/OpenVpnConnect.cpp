// zv-openvpn-connect: drives one OpenVPN connection through OVPNConnMgr, as the connection page
// will, and prints what the main window would show, with the time since the request.
//
//   zv-openvpn-connect --server ADDRESS --user NAME --password-file FILE [--profile FILE]
//                      [--seconds N]
//
// The password is read from FILE (never from the command line). --profile places FILE as the
// server's downloaded profile first. The connection is held for N seconds (default 15) after
// "接続中", then ended as the page's disconnect ends it. Exit code 0 when it connected.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "common/DataFolders.h"
#include "common/InstallSettings.h"
#include "common/MessageWindow.h"
#include "common/Messages.h"
#include "common/StatusTexts.h"
#include "openvpn/OVPNConnMgr.h"
#include "openvpn/OpenVPNSetup.h"
#include "platform/PlatformFactory.h"

namespace {

QElapsedTimer g_clock;

void Print(const QString& line) {
  std::printf("%7.3f s  %s\n", static_cast<double>(g_clock.elapsed()) / 1000.0, line.toUtf8().constData());
  std::fflush(stdout);
}

class PrintingMainWindow : public MessageWindow<QObject> {
 public:
  PrintingMainWindow() {
    OnMessage(msg::STATUS, [this](const WindowMessage& m) {
      Print(QStringLiteral("status  %1 (%2)").arg(*m.text).arg(m.lParam));
      if (m.lParam == connstate::CONNECTED) m_connected = true;
      return 0;
    });
    OnMessage(msg::ADDRESS, [](const WindowMessage& m) {
      Print(QStringLiteral("address %1").arg(m.text->isEmpty() ? QStringLiteral("(none)") : *m.text));
      return 0;
    });
    OnMessage(msg::CLOCK, [this](const WindowMessage& m) {
      if (m.wParam == msg::CLOCK_START) {
        m_started.start();
        Print(QStringLiteral("clock   started"));
      } else if (m.wParam == msg::CLOCK_STOP && m_started.isValid()) {
        Print(QStringLiteral("clock   stopped after %1 s").arg(m_started.elapsed() / 1000));
      }
      return 0;
    });
  }
  bool m_connected = false;
  QElapsedTimer m_started;
};

class PrintingMessageBoxes : public IMessageBoxes {
 public:
  void ShowMessage(IMessageWindow*, const QString& text) override {
    Print(QStringLiteral("message %1").arg(text));
  }
  void ShowWarning(IMessageWindow*, const QString& caption, const QString& text) override {
    Print(QStringLiteral("warning %1: %2").arg(caption, text));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOptions({{QStringLiteral("server"), QStringLiteral("server address"), QStringLiteral("address")},
                     {QStringLiteral("user"), QStringLiteral("user name"), QStringLiteral("name")},
                     {QStringLiteral("password-file"), QStringLiteral("file holding the password"), QStringLiteral("file")},
                     {QStringLiteral("profile"), QStringLiteral("the server's profile to place first"), QStringLiteral("file")},
                     {QStringLiteral("seconds"), QStringLiteral("how long to stay connected"), QStringLiteral("n"), QStringLiteral("15")}});
  parser.process(app);
  QFile passwordFile(parser.value(QStringLiteral("password-file")));
  if (parser.value(QStringLiteral("server")).isEmpty() || !passwordFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "needs --server, --user and a readable --password-file\n");
    return 2;
  }
  QString password = QString::fromUtf8(passwordFile.readLine(4096)).trimmed();

  CreateDataFolders();
  if (parser.isSet(QStringLiteral("profile"))) {
    QString serverFolder;
    GetServerFolder(serverFolder);
    const QString target = serverFolder + QLatin1Char('/') +
                           ovpnservice::ProfileFileName(parser.value(QStringLiteral("server")));
    QFile::remove(target);
    QFile::copy(parser.value(QStringLiteral("profile")), target);
  }
  // What the connection page's check does, without a window: point the service at this user's
  // folders (this command runs as root, so directly) and refuse when OpenVPN is missing.
  const auto service = std::shared_ptr<platform::IOpenVpnService>(
      platform::CreateOpenVpnService(InstallSettings::Load().openVpnExecutable));
  if (!ovpnsetup::IsOpenVPNConfigured(*service)) ovpnsetup::WriteOpenVPNKeyValues(GetLocalAppDataFolder(), *service);
  if (!service->IsInstalled()) {
    std::fprintf(stderr, "OpenVPNをインストールしてください。 (openvpn and the service's settings file)\n");
    return 3;
  }

  PrintingMainWindow main;
  OVPNConnMgr::Dependencies deps;
  deps.service = service;
  deps.messageBoxes = std::make_shared<PrintingMessageBoxes>();
  OVPNConnMgr manager(std::move(deps));
  manager.m_pMainDlg = &main;
  manager.m_strServer = parser.value(QStringLiteral("server"));
  manager.m_strUser = parser.value(QStringLiteral("user"));
  manager.m_strPassword = password;
  password.fill(QLatin1Char('\0'));
  manager.CreateThread();

  const int hold = parser.value(QStringLiteral("seconds")).toInt();
  constexpr int kConnectLimitMs = 60000;  // the whole attempt and first polls: 60 s
  g_clock.start();
  Print(QStringLiteral("connect requested"));
  manager.PostThreadMessage(msg::CONNECT, 0);

  int result = 1;
  bool disconnecting = false;
  QTimer watch;
  watch.setInterval(100);
  QObject::connect(&watch, &QTimer::timeout, &app, [&] {
    const bool session = static_cast<bool>(manager.m_hConnEvent);
    if (!disconnecting && main.m_connected && main.m_started.isValid() &&
        main.m_started.elapsed() >= hold * 1000) {
      disconnecting = true;
      result = 0;
      Print(QStringLiteral("disconnect requested"));
      const auto event = manager.m_hConnEvent.Get();
      manager.PostThreadMessage(msg::DISCONNECT, 0);
      if (event) event->WhenSignalled(&app, [] { Print(QStringLiteral("session ended")); QCoreApplication::quit(); });
      else QCoreApplication::quit();
    } else if (!disconnecting && !main.m_connected && g_clock.elapsed() > kConnectLimitMs) {
      Print(QStringLiteral("no connection within the limit; disconnecting"));
      disconnecting = true;
      manager.PostThreadMessage(msg::DISCONNECT, 0);
      QTimer::singleShot(15000, &app, &QCoreApplication::quit);  // the end's own limit: 15 s
    } else if (!disconnecting && !session && g_clock.elapsed() > 1000) {
      QCoreApplication::quit();  // the attempt failed and its session has ended
    }
  });
  watch.start();
  app.exec();
  manager.m_pMainDlg = nullptr;
  manager.StopThread(std::chrono::seconds(20));
  return result;
}
