#pragma once
// The connection page: service, protocol and server lists, the account boxes and the one button
// that connects or disconnects. It does no networking itself: it fills its lists from the
// catalogue the dial-up manager loaded, checks and saves the account and the choices, and hands
// each request to the manager of the chosen protocol by writing its request fields and posting
// it a thread message. While a connection exists the managers switch the page's controls
// through IConnPageControls.
//
// States:
//   Loading    from creation: the whole page disabled. Left by msg::CATALOG_READY.
//   Ready      lists filled, inputs enabled, button "接続する".
//   Busy       a manager accepted a request: button "接続を切る", the six other inputs disabled.
//              Left when that manager's session ends (back to Ready).
//   Closing    msg::CLOSE_REQUEST handled: waiting for the OpenVPN session to end, then the main
//              window is asked to close.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/ConnPageControls.h"
#include "common/MessageWindow.h"

class CVPNConnMgr;
class OVPNConnMgr;
class CWorkerThread;
class ConnectionEvent;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pages {
class DropDownList;
}

class CVPNConnDlg : public MessageWindow<QWidget>, public IConnPageControls {
 public:
  // What the page calls out to. The program uses the real ones; tests give their own.
  struct Actions {
    // Whether OpenVPN can be used (may run the elevated set-up, may show its own message).
    std::function<bool(QWidget* owner)> checkOpenVpnReady;
    // The OpenVPN manager's current connection event; null when there is no session.
    std::function<std::shared_ptr<ConnectionEvent>()> openVpnEvent;
    // Whether a dial-up connection exists.
    std::function<bool()> rasConnected;
    // Posts a thread message (wParam 0, lParam 0) to a manager.
    std::function<void(CWorkerThread& manager, unsigned number)> postThreadMessage;
    // Loads the provider's banner page once in the background; nothing reads the answer.
    std::function<void(const QString& url)> fetchBannerPage;
  };

  CVPNConnDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr, QWidget* parent = nullptr);
  CVPNConnDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr, Actions actions,
              QWidget* parent = nullptr);
  ~CVPNConnDlg() override;

  void OnInitDialog();

  // Handlers.
  std::intptr_t OnCatalogueReady();
  void OnServiceChange();
  void OnProtocolDropDown();
  void OnProtocolChange(int index);
  void OnPasswordChange();
  void OnSaveAccountClick(bool checked);
  void OnConnectButton();
  std::intptr_t OnToggleRequest();
  std::intptr_t OnQuietToggleRequest();
  std::intptr_t OnShutdownRequest();

  // Enables or disables the seven inputs and the page itself.
  void EnableInputs(bool enable);
  // The address of the first server whose name equals `text` exactly; none when no name does.
  std::optional<QString> FindServerAddress(const QString& text) const;

  // IConnPageControls.
  void EnableControl(int id, bool enable) override;
  void SetControlText(int id, const QString& text) override;
  int ServiceSelection() override;

  // The address of the provider's banner page, from the installation's web server host.
  static QString BannerPageUrl();

  int m_bConfirmDisconnect = 1;  // ask before a disconnect; 0 only while 1127 runs
  int m_bPasswordDirty = 0;      // the password box changed since the page was created
  int m_nPrevProtocol = 0;       // protocol to go back to when OpenVPN is not usable
  int m_nOpenVpnIndex = -1;      // index of "OpenVPN" in the protocol list; 2 once ready
  bool m_bCatalogHandled = false;  // msg::CATALOG_READY has been handled

 private:
  QWidget* Control(int id) const;
  // Fills the protocol list with the service's protocols and returns the service's key; an
  // unknown service gives no protocols and an empty key.
  QString FillProtocols(const QString& serviceName);
  void FillServers(const QString& key);
  bool RunAccountCheck();
  void SaveChoices();
  void ConnectOpenVpn(const QString& serverText);
  void ConnectDialUp(const QString& serverText, int protocolIndex);
  // Asks "VPN接続を終了しますか？" unless the question is switched off; true to go on.
  bool ConfirmDisconnect();
  // Reports a user disconnect to the main window: "接続終了処理中" and the clock cleared.
  void ReportDisconnecting();

  CVPNConnMgr& m_vpnConnMgr;
  OVPNConnMgr& m_ovpnConnMgr;
  Actions m_actions;
  QFont m_fontBold;

  QComboBox* m_service = nullptr;
  pages::DropDownList* m_protocol = nullptr;
  QComboBox* m_server = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
  QCheckBox* m_saveAccount = nullptr;
  QPushButton* m_connect = nullptr;
};
