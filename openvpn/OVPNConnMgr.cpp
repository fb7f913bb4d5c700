/*
 * Runs the OpenVPN connection on the manager's worker thread. OnConnect prepares the profile,
 * restarts the service, opens the management interface, sends the hold, credential and mute
 * commands, and starts the poll timer. OnTimerTick then polls each period: it reports progress or
 * the connection, or it ends the session. Start-up failures go through FailureReport, which posts
 * msg::DISCONNECT, while refused credentials end the session at once and set m_bStopRequested so
 * that no automatic reconnection follows. m_hConnEvent marks a live session: OnConnect ignores
 * requests while it is set, and FinishSession clears it.
 */
#include "openvpn/OVPNConnMgr.h"

#include <QElapsedTimer>
#include <QThread>

#include "common/InstallSettings.h"
#include "common/Messages.h"
#include "common/ProfileStore.h"
#include "common/StatusTexts.h"
#include "openvpn/AddressLookup.h"
#include "openvpn/OpenVpnLog.h"
#include "platform/PlatformFactory.h"
#include "res/Strings.h"

using ovpnmgmt::PollOutcome;

namespace {

QString ServiceStopFailed() { return QStringLiteral("OpenVPNサービスを停止できませんでした。"); }
QString ServiceStartFailed() { return QStringLiteral("OpenVPNサービスを開始できませんでした。"); }
QString ManagementFailed() { return QStringLiteral("OpenVPNサービスに接続できませんでした。"); }
QString CommandFailed() { return QStringLiteral("OpenVPN接続コマンドが失敗しました。"); }
QString AuthFailed() { return QStringLiteral("OpenVPN認証に失敗しました。"); }
QString TunnelFailed() { return QStringLiteral("VPN接続に失敗しました。（IPアドレスの割り当てに失敗）"); }
// The server's profile could not be put in place (not downloaded, or the folder not writable).
QString ProfileFailed() { return QStringLiteral("OpenVPNの接続設定ファイルを準備できませんでした。"); }

// The "no address" value. After each tap lookup, the result is compared against it to tell whether
// the tunnel device got an address.
const QString kNoAddress = QStringLiteral("0.0.0.0");

}  // namespace

OVPNConnMgr::OVPNConnMgr() : OVPNConnMgr(Dependencies{}) {}

// Missing dependencies are filled with defaults, except the service, which InitInstance creates.
// The CONNECT handler's wParam tells a user connect (not 1) from an automatic one (1).
OVPNConnMgr::OVPNConnMgr(Dependencies dependencies)
    : CWorkerThread(QStringLiteral("openvpn")),
      m_sock(dependencies.timings.management),
      m_deps(std::move(dependencies)) {
  if (!m_deps.messageBoxes) m_deps.messageBoxes = std::make_shared<QtMessageBoxes>();
  if (!m_deps.lookupPublicAddress)
    m_deps.lookupPublicAddress = [](QString& address) {
      return addresslookup::LookupPublicAddress(address);
    };
  if (!m_deps.getTapAdapterAddress)
    m_deps.getTapAdapterAddress = [](const QString& device, QString& address) {
      return addresslookup::GetTapAdapterAddress(device, address);
    };
  OnMessage(msg::CONNECT, [this](std::uintptr_t wParam, std::intptr_t) { OnConnect(wParam); });
  OnMessage(msg::DISCONNECT, [this](std::uintptr_t, std::intptr_t) { OnDisconnect(); });
  OnMessage(msg::TIMER_TICK,
            [this](std::uintptr_t wParam, std::intptr_t) { OnTimerTick(static_cast<unsigned>(wParam)); });
}

void OVPNConnMgr::InitInstance() {
  m_bConnected = false;
  m_strAddress = kNoAddress;
  // A service given in Dependencies is kept; only a null one is created, from the installed
  // executable.
  if (!m_deps.service)
    m_deps.service = platform::CreateOpenVpnService(InstallSettings::Load().openVpnExecutable);
}

// --- Windows. Each reference is read immediately before its use; a cleared one gets nothing.

void OVPNConnMgr::Status(const QString& text, int state) {
  if (IMessageWindow* main = m_pMainDlg.load()) SendWindowText(main, msg::STATUS, text, state);
}

void OVPNConnMgr::Address(const QString& text) {
  if (IMessageWindow* main = m_pMainDlg.load()) SendWindowText(main, msg::ADDRESS, text, 0);
}

void OVPNConnMgr::Clock(std::uintptr_t what) {
  if (IMessageWindow* main = m_pMainDlg.load()) SendWindowMessage(main, msg::CLOCK, what, 0);
}

void OVPNConnMgr::ShowMessage(const QString& text) {
  m_deps.messageBoxes->ShowMessage(m_pMainDlg.load(), text);
}

// A null window, or one that is not a connection page, makes this do nothing.
void OVPNConnMgr::OnPage(const std::function<void(IConnPageControls&)>& action) {
  IMessageWindow* window = m_pConnDlg.load();
  auto* page = dynamic_cast<IConnPageControls*>(window);
  if (page == nullptr) return;
  CallOnWindowThread(window, [&] { action(*page); });
}

void OVPNConnMgr::LockPage(bool locked) { LockConnPage(m_pConnDlg.load(), locked); }

// --- Management client.

bool OVPNConnMgr::OpenManagement() {
  const auto service = m_deps.service;
  // The check lambda holds its own copy of the service pointer, so the service stays alive for the
  // whole Open.
  const bool opened = m_sock.Open(m_deps.managementPort, m_managementPassword,
                                  [service](std::uint16_t port) {
                                    return service->ListenerBelongsToService(port);
                                  });
  // The password serves one Open only; it is wiped whether or not the open succeeded.
  m_managementPassword.fill('\0');
  m_managementPassword.clear();
  return opened;
}

bool OVPNConnMgr::SendCommand(const QByteArray& line) { return m_sock.SendCommand(line); }

bool OVPNConnMgr::SendCredentials() {
  auto user = ovpnmgmt::CredentialLine(ovpnmgmt::CredentialKind::UserName, m_strUser);
  auto password = ovpnmgmt::CredentialLine(ovpnmgmt::CredentialKind::Password, m_strPassword);
  // If either value cannot be encoded (a control character, or over the length limit), nothing is
  // sent and the result is false.
  bool ok = user && password && SendCommand(*user);
  // The password is not sent when the reply to the user name already carried a refusal.
  if (ok && !m_sock.Scanner().AuthFailed()) ok = SendCommand(*password);
  if (user) user->fill('\0');
  if (password) password->fill('\0');
  return ok;
}

PollOutcome OVPNConnMgr::PollState() {
  if (!m_sock.IsOpen()) return PollOutcome::Lost;
  PollOutcome outcome = m_sock.PollState();
  // After a restart (the server's, or its own) OpenVPN asks for the credentials again and
  // would wait for them for ever; it gets the same ones, unless it has refused them.
  if ((outcome == PollOutcome::InProgress || outcome == PollOutcome::Connected) &&
      m_sock.Scanner().TakeCredentialRequest() && !m_sock.Scanner().AuthFailed()) {
    qCInfo(lcOpenVpn) << "OpenVPN asked for the credentials again; answering";
    SendCredentials();
  }
  if (m_sock.Scanner().AuthFailed()) return PollOutcome::AuthFailed;
  return outcome;
}

// --- Handlers.

void OVPNConnMgr::FailureReport(const QString& text) {
  Status(status::Connecting(), connstate::IDLE);
  if (m_bInteractive) ShowMessage(text);
  // Teardown is left to the posted msg::DISCONNECT, which sends SIGTERM, closes the socket and
  // calls FinishSession.
  PostThreadMessage(msg::DISCONNECT, 0, 0);
}

void OVPNConnMgr::AuthFailureReport() {
  Status(status::Connecting(), connstate::IDLE);
  // No disconnect is posted; each caller ends the session itself. OnConnect calls FinishSession,
  // and OnTimerTick reaches it after the switch.
  m_bStopRequested = true;
  if (m_bInteractive) ShowMessage(AuthFailed());
}

void OVPNConnMgr::OnConnect(std::uintptr_t wParam) {
  // A connect of the user replaces a pending automatic one, which would otherwise restart the
  // service under the connection the user is making.
  if (wParam != 1 && m_nReconnectTimer != 0) {
    KillThreadTimer(m_nReconnectTimer);
    m_nReconnectTimer = 0;
  }
  // The pending reconnect was already cancelled above, so a user connect during a session still
  // stops an automatic one.
  if (m_hConnEvent) {
    qCInfo(lcOpenVpn) << "a connect request while a session exists is ignored";
    return;
  }
  m_bInteractive = wParam != 1;
  // The event is set before any step can fail, so a second CONNECT is ignored and the failure's
  // DISCONNECT finds a session to finish.
  m_hConnEvent.Set(std::make_shared<ConnectionEvent>());
  OnPage([](IConnPageControls& page) {
    ProfileStore::WriteProfileInt(settings::SECTION, settings::SERVICE_CHOICE, page.ServiceSelection());
  });
  Status(status::Connecting(), connstate::BUSY);
  m_bStopRequested = false;
  LockPage(true);

  // The steps' times, for measuring an attempt (debug output of the category only).
  QElapsedTimer clock;
  clock.start();
  const auto step = [&clock](const char* what) {
    qCDebug(lcOpenVpn, "attempt: %s at %lld ms", what, static_cast<long long>(clock.elapsed()));
  };
  if (!ovpnservice::PrepareProfile(m_strServer, m_managementPassword)) {
    FailureReport(ProfileFailed());
    return;
  }
  if (!ovpnservice::StopOpenVPNService(*m_deps.service, m_deps.timings.service)) {
    FailureReport(ServiceStopFailed());
    return;
  }
  step("service stopped");
  QThread::msleep(static_cast<unsigned long>(m_deps.timings.stopStartPause.count()));
  if (!ovpnservice::StartOpenVPNService(*m_deps.service, m_deps.timings.service)) {
    FailureReport(ServiceStartFailed());
    return;
  }
  step("service running");
  if (!OpenManagement()) {
    FailureReport(ManagementFailed());
    return;
  }
  step("management open");
  // The refusal of the credentials usually arrives inside the reply to the password or to
  // "mute 1", and OpenVPN exits right after: it is looked for after every command.
  const std::pair<const char*, std::function<bool()>> commands[] = {
      {"hold off", [this] { return SendCommand("hold off\n"); }},
      {"hold release", [this] { return SendCommand("hold release\n"); }},
      {"user name and password", [this] { return SendCredentials(); }},
      {"mute 1", [this] { return SendCommand("mute 1\n"); }},
  };
  for (const auto& [name, command] : commands) {
    const bool ok = command();
    step(name);
    // Refusal is tested before `ok`, because a refusal can also make the command fail, and it must
    // be reported as a refusal.
    if (m_sock.Scanner().AuthFailed()) {
      AuthFailureReport();
      FinishSession();
      return;
    }
    if (!ok) {
      FailureReport(CommandFailed());
      return;
    }
  }
  // The answer to the request that arrived during the dialogue has been given above.
  m_sock.Scanner().TakeCredentialRequest();
  m_nPollTimer = SetThreadTimer(m_deps.timings.poll);
}

void OVPNConnMgr::OnTimerTick(unsigned id) {
  if (id != 0 && id == m_nPollTimer) {
    // Closing the socket makes PollState return Lost. The session then ends, and the stop flag
    // keeps a reconnect from being scheduled.
    if (m_bStopRequested) {
      m_sock.DiscardPending();
      m_sock.Close();
    }
    const PollOutcome outcome = PollState();
    qCDebug(lcOpenVpn) << "poll:" << ovpnmgmt::ToString(outcome);
    switch (outcome) {
      case PollOutcome::InProgress:
        Status(status::Connecting(), connstate::BUSY);
        m_bConnected = false;
        return;
      case PollOutcome::Connected: {
        // The device is looked up afresh: gone, or without an address, is a failed tunnel.
        m_strAddress = kNoAddress;
        m_deps.getTapAdapterAddress(m_deps.service->TunnelDeviceName(), m_strAddress);
        if (m_strAddress != kNoAddress) {
          // Reported only on the first Connected tick; later ticks only refresh the address and
          // keep the state.
          if (!m_bConnected) {
            m_deps.lookupPublicAddress(m_strAddress);
            Status(status::Connected(), connstate::CONNECTED);
            Clock(msg::CLOCK_START);
            Address(m_strAddress);
          }
          m_bConnected = true;
          // Once connected, later failures are no longer shown in message boxes.
          m_bInteractive = false;
          return;
        }
        [[fallthrough]];
      }
      case PollOutcome::Failed:
        Status(status::ConnectError(), connstate::IDLE);
        m_bConnected = false;
        if (m_bInteractive) ShowMessage(TunnelFailed());
        break;
      case PollOutcome::AuthFailed:
        AuthFailureReport();
        break;
      // Lost reports nothing itself; FinishSession sets the status.
      case PollOutcome::Lost:
        break;
    }
    KillThreadTimer(m_nPollTimer);
    m_nPollTimer = 0;
    FinishSession();
    // Scheduled after FinishSession, because FinishSession kills any reconnect timer.
    if (!m_bStopRequested &&
        ProfileStore::GetProfileInt(settings::SECTION, settings::DISCONNECT_AUTO_CONNECT, 0) != 0)
      m_nReconnectTimer = SetThreadTimer(m_deps.timings.reconnect);
    return;
  }
  if (id != 0 && id == m_nReconnectTimer) {
    KillThreadTimer(m_nReconnectTimer);
    m_nReconnectTimer = 0;
    // wParam 1 marks the connect as automatic, so its failures are not shown in message boxes.
    PostThreadMessage(msg::CONNECT, 1, 0);
  }
}

void OVPNConnMgr::OnDisconnect() {
  // The SIGTERM is sent on a best-effort basis; on a closed socket it fails and is ignored. The
  // poll timer keeps running, and its next tick sees m_bStopRequested, closes the connection, gets
  // Lost and schedules no reconnect.
  SendCommand("signal SIGTERM\n");
  m_bStopRequested = true;
  m_sock.Close();
  FinishSession();
}

void OVPNConnMgr::FinishSession() {
  // The event is taken first; without one, this returns at once, so a second call does nothing.
  const std::shared_ptr<ConnectionEvent> event = m_hConnEvent.Get();
  if (!event) return;
  Clock(msg::CLOCK_STOP);
  m_bConnected = false;
  if (m_nReconnectTimer != 0) {
    KillThreadTimer(m_nReconnectTimer);
    m_nReconnectTimer = 0;
  }
  LockPage(false);
  Status(status::NotConnected(), connstate::IDLE);
  Address(QString());
  m_sock.Close();
  ovpnservice::StopOpenVPNService(*m_deps.service, m_deps.timings.service);
  m_managementPassword.fill('\0');
  m_managementPassword.clear();
  // The handle is cleared before the event is signalled, so a waiter that wakes finds no session
  // left.
  m_hConnEvent.Set(nullptr);
  event->Signal();
}
