#include "app/QuennetApp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <csignal>

#include "common/DataFolders.h"
#include "app/ElevatedSetup.h"
#include "app/QuennetCmdLine.h"
#include "common/Messages.h"
#include "openvpn/OVPNConnMgr.h"
#include "platform/HttpClient.h"
#include "platform/PlatformFactory.h"
#include "ras/VPNConnMgr.h"
#include "ui/QuennetDlg.h"

Q_LOGGING_CATEGORY(lcApp, "zorvalent.app")

std::shared_ptr<pugi::xml_document> g_pXmlDoc;
std::unique_ptr<CVPNConnMgr> g_vpnConnMgr;
std::unique_ptr<OVPNConnMgr> g_ovpnConnMgr;
int g_nExitCode = 0;

namespace {

constexpr char kInstanceName[] = "ZorvalentVPN";
// How long a second copy waits for the running copy to take its show request; the running copy
// may itself be starting.
constexpr auto kShowRequestLimit = std::chrono::seconds(3);
// How long the end waits for each manager thread to finish what it is doing. A thread still
// busy then (a dial, a download) is left to end with the process.
constexpr auto kWorkerStopLimit = std::chrono::seconds(5);

// SIGTERM and SIGINT end the program as the tray's "終了" does, through the window's close
// procedure. The handler only writes to a socket pair; the UI thread acts on it once its event
// loop runs, when the window exists (a signal before that is kept until then).
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

void WatchTerminationSignals(CQuennetDlg* const& dialog, QObject* context) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [&dialog] {
    char byte = 0;
    [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
    if (dialog == nullptr) {
      QCoreApplication::quit();
      return;
    }
    dialog->m_bHideOnClose = false;
    PostWindowMessage(dialog, msg::WM_CLOSE, 0, 0);
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

CQuennetApp::CQuennetApp() = default;

CQuennetApp::~CQuennetApp() = default;

int CQuennetApp::Run(int argc, char** argv) {
  InitInstance(argc, argv);
  return ExitInstance();
}

bool CQuennetApp::InitInstance(int argc, char** argv) {
  g_nExitCode = 0;

  CQuennetCmdLine cmdLine;
  cmdLine.Parse(argc, argv);
  const QString first = cmdLine.m_listParams.value(0);

  if (first == QLatin1String("a")) {
    // Set-up mode runs elevated and without a display: no GUI, no instance claim.
    QCoreApplication core(argc, argv);
    GrantServiceControl();
    WriteOpenVPNPaths(cmdLine.m_listParams.value(1));
    g_nExitCode = 1;
    return true;
  }

  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  // The program speaks Japanese whatever the desktop's language, so the toolkit's own words in
  // its dialogs ("OK", "Yes", "No") do too. Without the translation file they stay English.
  QTranslator toolkitTexts;
  if (toolkitTexts.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(&toolkitTexts);

  CQuennetDlg* dialog = nullptr;
  WatchTerminationSignals(dialog, &app);
  std::unique_ptr<ISingleInstance> instance =
      platform::CreateSingleInstance(QLatin1String(kInstanceName));
  const ISingleInstance::Claim claim = instance->TryClaim([&dialog] {
    if (dialog != nullptr) dialog->ShowFromSecondStart();
  });
  if (claim == ISingleInstance::Claim::AlreadyHeld) {
    if (!instance->AskRunningCopyToShow(kShowRequestLimit))
      qCInfo(lcApp) << "the running copy did not answer the show request";
    return false;
  }
  m_hMutex = std::move(instance);

  CreateDataFolders();
  // The HTTP layer's global set-up must run once before any thread downloads.
  platform::InitHttpClient();

  g_pXmlDoc = std::make_shared<pugi::xml_document>();
  g_vpnConnMgr = std::make_unique<CVPNConnMgr>();
  g_vpnConnMgr->m_pXmlDoc = g_pXmlDoc;
  g_ovpnConnMgr = std::make_unique<OVPNConnMgr>();
  g_vpnConnMgr->CreateThread();
  g_ovpnConnMgr->CreateThread();

  {
    CQuennetDlg mainDlg(*g_vpnConnMgr, *g_ovpnConnMgr);
    dialog = &mainDlg;
    QObject::connect(&mainDlg, &QDialog::finished, &app, &QCoreApplication::quit);
    mainDlg.show();
    app.exec();
    dialog = nullptr;
  }
  StopWorkers();
  return false;
}

void CQuennetApp::StopWorkers() {
  // The managers hold no window references any more (the window cleared them). A thread that
  // does not stop in time is still inside a handler; its object is left alive for it.
  if (g_ovpnConnMgr && !g_ovpnConnMgr->StopThread(kWorkerStopLimit))
    static_cast<void>(g_ovpnConnMgr.release());
  if (g_vpnConnMgr && !g_vpnConnMgr->StopThread(kWorkerStopLimit))
    static_cast<void>(g_vpnConnMgr.release());
  g_ovpnConnMgr.reset();
  g_vpnConnMgr.reset();
  g_pXmlDoc.reset();
}

int CQuennetApp::ExitInstance() {
  m_hMutex.reset();
  return g_nExitCode;
}
