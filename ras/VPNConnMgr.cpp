#include "ras/VPNConnMgr.h"

#include <QLoggingCategory>

#include "common/Messages.h"
#include "common/ProfileStore.h"
#include "common/StatusTexts.h"
#include "openvpn/AddressLookup.h"
#include "openvpn/QtMessageBoxes.h"
#include "platform/PlatformFactory.h"
#include "res/Strings.h"

Q_LOGGING_CATEGORY(lcDialUp, "zorvalent.dialup")

namespace {

// The status text of a connection by the entry's protocol; PPTP's for any other code.
QString ConnectedText(std::uint32_t strategy) {
  switch (strategy) {
    case ras::VS_L2tpOnly:
      return status::ConnectedL2tp();
    case ras::VS_Ikev2Only:
      return status::ConnectedIkev2();
    default:
      return status::ConnectedPptp();
  }
}

}  // namespace

CVPNConnMgr::CVPNConnMgr() : CVPNConnMgr(Dependencies{}) {}

CVPNConnMgr::CVPNConnMgr(HttpSessionFactory httpSessions)
    : CVPNConnMgr(Dependencies{std::move(httpSessions), {}, {}, {}, {}}) {}

CVPNConnMgr::CVPNConnMgr(Dependencies dependencies)
    : CWorkerThread(QStringLiteral("ras")), m_deps(std::move(dependencies)) {
  if (!m_deps.httpSessions) m_deps.httpSessions = &platform::CreateHttpSession;
  if (!m_deps.dialUp)
    m_deps.dialUp = [] {
      platform::DialUpOptions options;
      options.ikeCaCertificate = InstallSettings::Load().ikeCaCertificate;
      return platform::CreateDialUp(options);
    };
  if (!m_deps.messageBoxes) m_deps.messageBoxes = std::make_shared<QtMessageBoxes>();
  if (!m_deps.lookupPublicAddress)
    m_deps.lookupPublicAddress = [](QString& address) {
      return addresslookup::LookupPublicAddress(address);
    };
  OnMessage(msg::CONNECT, [this](std::uintptr_t, std::intptr_t) { OnConnect(); });
  OnMessage(msg::DISCONNECT, [this](std::uintptr_t, std::intptr_t) { OnDisconnect(); });
  OnMessage(msg::LOAD_CATALOG,
            [this](std::uintptr_t wParam, std::intptr_t lParam) { OnLoadCatalog(wParam, lParam); });
  OnMessage(msg::TIMER_TICK, [this](std::uintptr_t wParam, std::intptr_t) {
    OnTimerTick(static_cast<unsigned>(wParam));
  });
}

platform::IDialUp& CVPNConnMgr::DialUp() {
  if (!m_dialUp) m_dialUp = m_deps.dialUp();
  return *m_dialUp;
}

std::shared_ptr<platform::DialEvent> CVPNConnMgr::ConnEvent() {
  std::lock_guard lock(m_eventMutex);
  return m_hConnEvent;
}

void CVPNConnMgr::SetConnEvent(std::shared_ptr<platform::DialEvent> event) {
  std::lock_guard lock(m_eventMutex);
  m_hConnEvent = std::move(event);
}

// --- Windows. Each reference is read immediately before its use; a missing one gets nothing.

void CVPNConnMgr::Status(const QString& text, int state) {
  SendWindowText(m_pMainDlg.load(), msg::STATUS, text, state);
}

void CVPNConnMgr::Address(const QString& text) {
  SendWindowText(m_pMainDlg.load(), msg::ADDRESS, text, 0);
}

void CVPNConnMgr::Clock(std::uintptr_t what) {
  SendWindowMessage(m_pMainDlg.load(), msg::CLOCK, what, 0);
}

// --- The session.

void CVPNConnMgr::OnConnect() {
  // A redial that comes due after the user has connected again finds a connection: it leaves
  // it alone (dialling the entry again would only fail or replace a working connection).
  if (m_hRasConn.load() != 0) {
    qCInfo(lcDialUp) << "a connect request while a connection exists is ignored";
    return;
  }
  IMessageWindow* page = m_pConnDlg.load();
  LockConnPage(page, true);
  m_bStopRequested = false;
  ProfileStore::WriteProfileInt(settings::SECTION, settings::SERVICE_CHOICE,
                                ConnPageServiceSelection(page));
  BuildEntry();
  SaveEntry();
  Status(status::Connecting(), connstate::BUSY);

  platform::IDialUp& dialUp = DialUp();
  m_hRasConn = 0;
  const platform::DialResult result = dialUp.Dial(m_dialParams, m_hRasConn);
  if (result.error != 0) {
    qCInfo(lcDialUp) << "dial failed with code" << result.error;
    Status(status::DialFailed(), connstate::IDLE);
    const QString text = dialUp.ErrorText(result.error);
    if (!text.isEmpty())
      m_deps.messageBoxes->ShowWarning(m_pMainDlg.load(), status::ConnectError(), text);
    // The attempt's remains; FinishSession on the UI thread may have taken them already.
    if (const platform::DialHandle partial = m_hRasConn.exchange(0); partial != 0)
      dialUp.HangUp(partial);
    LockConnPage(m_pConnDlg.load(), false);
    return;
  }
  if (m_hRasConn.load() == 0) {
    // Hung up by FinishSession on the UI thread (the program is closing) as the dial ended.
    if (result.handle != 0) dialUp.HangUp(result.handle);
    return;
  }

  Status(ConnectedText(m_rasEntry.dwVpnStrategy), connstate::CONNECTED);
  QString address;
  if (!m_deps.lookupPublicAddress(address)) address.clear();
  Address(address);
  Clock(msg::CLOCK_START);

  auto event = std::make_shared<platform::DialEvent>();
  SetConnEvent(event);
  if (!dialUp.NotifyOnDisconnect(m_hRasConn.load(), event)) {
    // The connection is gone before its watch could start: the first tick ends the session.
    event->Signal();
  }
  m_nPollTimer = SetThreadTimer(m_deps.timings.poll);
}

void CVPNConnMgr::OnDisconnect() {
  if (m_hRasConn.load() == 0) return;
  Status(status::Disconnecting(), connstate::CONNECTED);
  FinishSession();
}

void CVPNConnMgr::FinishSession() {
  Clock(msg::CLOCK_STOP);
  if (const platform::DialHandle handle = m_hRasConn.exchange(0); handle != 0)
    m_dialUp->HangUp(handle);  // made by the dial that gave the handle
  SetConnEvent(nullptr);
  if (const unsigned timer = m_nReconnectTimer.exchange(0); timer != 0) KillThreadTimer(timer);
  LockConnPage(m_pConnDlg.load(), false);
  Status(status::NotConnected(), connstate::IDLE);
  Address(QString());
}

void CVPNConnMgr::OnTimerTick(unsigned id) {
  if (id != 0 && id == m_nPollTimer.load()) {
    const std::shared_ptr<platform::DialEvent> event = ConnEvent();
    if (event && !event->Wait(m_deps.timings.pollWait)) return;  // still connected
    // Ended, or FinishSession already ran (a requested disconnect).
    KillThreadTimer(m_nPollTimer.exchange(0));
    FinishSession();
    if (!m_bStopRequested.load() &&
        ProfileStore::GetProfileInt(settings::SECTION, settings::DISCONNECT_AUTO_CONNECT, 0) != 0) {
      qCInfo(lcDialUp) << "connection dropped; redial in" << m_deps.timings.redial.count() << "ms";
      m_nReconnectTimer = SetThreadTimer(m_deps.timings.redial);
    }
    return;
  }
  if (id != 0 && id == m_nReconnectTimer.load()) {
    KillThreadTimer(m_nReconnectTimer.exchange(0));
    PostThreadMessage(msg::CONNECT, 0, 0);
  }
}
