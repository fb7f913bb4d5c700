#pragma once
// The OpenVPN connection manager: a worker thread that makes and holds the OpenVPN connection
// through the OpenVPN service and its management interface.
//
// States (all on the manager's thread):
//   Idle             no event. Entered at start and by FinishSession; left by msg::CONNECT.
//   Attempt          event exists, OnConnect runs: profile, service restart, management
//                    dialogue. Left when the poll timer starts, or by a failure report (which
//                    posts msg::DISCONNECT) or refused credentials (FinishSession at once).
//   Polling          the poll timer runs, m_bConnected false. Left by Connected (to Connected),
//                    by any ending outcome or msg::DISCONNECT (to Idle).
//   Connected        m_bConnected true. InProgress goes back to Polling; an ending outcome or
//                    msg::DISCONNECT to Idle.
//   Reconnect due    Idle with m_nReconnectTimer set, after a drop the user did not ask for,
//                    when DISCONNECT_AUTO_CONNECT is set. Left by its tick (posts an automatic
//                    msg::CONNECT) or by a connect of the user, which cancels it.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/MessageWindow.h"
#include "common/WorkerThread.h"
#include "openvpn/QtMessageBoxes.h"
#include "openvpn/ConnectionEvent.h"
#include "openvpn/ManagementClient.h"
#include "openvpn/ServiceControl.h"
#include "platform/OpenVpnService.h"

// The periods and waits of the manager.
struct OVPNConnMgrTimings {
  std::chrono::milliseconds poll{10000};       // poll period: 10 s
  std::chrono::milliseconds reconnect{30000};  // delay of an automatic reconnection: 30 s
  std::chrono::milliseconds stopStartPause{500};  // between service stop and start: 500 ms
  ovpnmgmt::ManagementTimings management;
  ovpnservice::ServiceWaits service;
};

class OVPNConnMgr : public CWorkerThread {
 public:
  // What the manager works with. The program uses the machine's service, real message boxes,
  // the real address lookups and the timings above; tests give their own.
  struct Dependencies {
    std::shared_ptr<platform::IOpenVpnService> service;  // null: the machine's, made on start
    std::shared_ptr<IMessageBoxes> messageBoxes;         // null: QtMessageBoxes
    std::function<bool(QString& address)> lookupPublicAddress;  // null: the address check
    std::function<bool(const QString& device, QString& address)> getTapAdapterAddress;  // null: getifaddrs
    OVPNConnMgrTimings timings;
    std::uint16_t managementPort = platform::kManagementPort;
  };

  OVPNConnMgr();
  explicit OVPNConnMgr(Dependencies dependencies);

  // Request fields, written on the UI thread before it posts msg::CONNECT.
  QString m_strServer;
  QString m_strUser;
  QString m_strPassword;

  // Window references, may be null: set by the main window when it opens, cleared by the
  // connection page when the program closes. Checked before every use. The page, when set,
  // also implements IConnPageControls.
  std::atomic<IMessageWindow*> m_pConnDlg{nullptr};
  std::atomic<IMessageWindow*> m_pMainDlg{nullptr};

  // The connection event of the current session; null when there is none.
  ConnectionEventHandle m_hConnEvent;

  // Timer ids; 0 when none.
  std::atomic<unsigned> m_nPollTimer{0};
  std::atomic<unsigned> m_nReconnectTimer{0};

  // Manager's thread only from here on.
  bool m_bInteractive = false;   // failures are shown in message boxes
  bool m_bStopRequested = false;  // no automatic reconnection follows this session's end
  ovpnmgmt::ManagementConnection m_sock;
  // Address of the connection; "0.0.0.0" until one is known.
  QString m_strAddress;
  // The connected state has been reported for the current connection.
  bool m_bConnected = false;

  // Handlers of msg::CONNECT (wParam 0 user, 1 automatic), msg::DISCONNECT, msg::TIMER_TICK.
  void OnConnect(std::uintptr_t wParam);
  void OnDisconnect();
  void OnTimerTick(unsigned id);
  // Ends the session: clock stopped, page unlocked, "未接続", management closed, service
  // stopped, event signalled and dropped. Nothing when there is no session.
  void FinishSession();

  // The management client as the manager uses it.
  bool OpenManagement();
  bool SendCommand(const QByteArray& line);
  ovpnmgmt::PollOutcome PollState();

 protected:
  void InitInstance() override;

 private:
  void Status(const QString& text, int state);
  void Address(const QString& text);
  void Clock(std::uintptr_t what);
  void ShowMessage(const QString& text);
  void OnPage(const std::function<void(IConnPageControls&)>& action);
  void LockPage(bool locked);
  // A start-up failure: status back to idle, the message (interactive only), then a disconnect.
  void FailureReport(const QString& text);
  // Refused credentials: reported once, and the session ends without a reconnection.
  void AuthFailureReport();
  bool SendCredentials();

  Dependencies m_deps;
  QByteArray m_managementPassword;  // of the current attempt, until the management accepted it
};
