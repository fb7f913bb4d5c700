#pragma once
// The OpenVPN connection manager: a worker thread that makes and holds the OpenVPN connection
// through the OpenVPN service and its management interface.

#include <QString>
#include <atomic>

#include "common/MessageWindow.h"
#include "common/WorkerThread.h"

class OVPNConnMgr : public CWorkerThread {
 public:
  OVPNConnMgr();

  // Request fields, written on the UI thread before it posts msg::CONNECT.
  QString m_strServer;
  QString m_strUser;
  QString m_strPassword;

  // Window references, may be null: set by the main window when it opens, cleared by the
  // connection page when the program closes. Checked before every use.
  std::atomic<IMessageWindow*> m_pConnDlg{nullptr};
  std::atomic<IMessageWindow*> m_pMainDlg{nullptr};

  // Address of the connection; "0.0.0.0" until one is known.
  QString m_strAddress;
  // The connected state has been reported for the current connection.
  bool m_bConnected = false;

 protected:
  void InitInstance() override;
};
