#pragma once
// The dial-up connection manager: a worker thread that owns the PPTP, L2TP and IKEv2 connection
// and also loads the provider's catalogue. Windows write its request fields and post it thread
// messages; it answers with window messages to the main window.

#include <atomic>
#include <memory>
#include <pugixml.hpp>

#include "common/MessageWindow.h"
#include "common/WorkerThread.h"

class CVPNConnMgr : public CWorkerThread {
 public:
  CVPNConnMgr();

  // Ends whatever session exists and puts the windows into the idle state: clock stopped,
  // status "未接続" (-1), address cleared. Runs on the manager's thread, and directly on the UI
  // thread when the main window opens and when the program closes.
  void FinishSession();

  // Window references, set by the main window when it opens and kept for the whole run. Read
  // on the manager's thread, written on the UI thread.
  std::atomic<IMessageWindow*> m_pMainDlg{nullptr};
  std::atomic<IMessageWindow*> m_pConnDlg{nullptr};

  // The document the server list is parsed into; null when it could not be created, which only
  // keeps the server list from being read. Set before the thread starts.
  std::shared_ptr<pugi::xml_document> m_pXmlDoc;

  // The pending 30-second redial; 0 when none.
  std::atomic<unsigned> m_nReconnectTimer{0};
};
