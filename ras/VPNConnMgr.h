#pragma once
// The dial-up connection manager: a worker thread that owns the PPTP, L2TP and IKEv2 connection
// and also loads the provider's catalogue. Windows write its request fields and post it thread
// messages; it answers with window messages to the main window.

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <pugixml.hpp>

#include "catalogue/CatalogueDownloads.h"
#include "common/ConnPageControls.h"
#include "common/InstallSettings.h"
#include "common/MessageWindow.h"
#include "common/WorkerThread.h"
#include "platform/DialUp.h"
#include "platform/HttpClient.h"
#include "ras/PhonebookEntry.h"

// The periods of the dial-up watch.
struct RasTimings {
  std::chrono::milliseconds poll{500};       // status timer: 500 ms
  std::chrono::milliseconds pollWait{100};   // wait for the drop notice per tick: 100 ms
  std::chrono::milliseconds redial{30000};   // redial after a drop: 30 s
};

// States of the dial-up connection (all on the manager's thread):
//   Idle            m_hRasConn 0, no redial pending. Left by msg::CONNECT.
//   Dialling        inside OnConnect; m_hRasConn holds the attempt as soon as it exists.
//   Connected       m_hRasConn, m_hConnEvent and the status timer. Left by msg::DISCONNECT
//                   (to Idle) or a tick that finds the connection ended (to Idle, or to Redial
//                   pending after a drop the user did not ask for, with DISCONNECT_AUTO_CONNECT).
//   Redial pending  m_nReconnectTimer set, windows idle. Its tick posts msg::CONNECT;
//                   FinishSession cancels it.
class CVPNConnMgr : public CWorkerThread {
 public:
  using HttpSessionFactory =
      std::function<std::unique_ptr<platform::IHttpSession>(const platform::HttpSessionOptions&)>;
  using DialUpFactory = std::function<std::unique_ptr<platform::IDialUp>()>;

  // What the manager works with. The program uses the platform's HTTP client and dial-up
  // facility, real message boxes, the real address check and the periods above; tests give
  // their own. An empty member takes the program's.
  struct Dependencies {
    HttpSessionFactory httpSessions;  // called on the manager's thread
    DialUpFactory dialUp;             // called once, on the manager's thread
    std::shared_ptr<IMessageBoxes> messageBoxes;
    std::function<bool(QString& address)> lookupPublicAddress;
    RasTimings timings;
  };

  CVPNConnMgr();
  // Downloads through sessions made by `httpSessions` (called on the manager's thread).
  explicit CVPNConnMgr(HttpSessionFactory httpSessions);
  explicit CVPNConnMgr(Dependencies dependencies);

  // Ends whatever session exists and puts the windows into the idle state: clock stopped,
  // connection hung up, drop notice dropped, pending redial cancelled, page unlocked, status
  // "未接続" (-1), address cleared. Runs on the manager's thread, and directly on the UI thread
  // when the main window opens and when the program closes.
  void FinishSession();

  // Handler of msg::CONNECT: locks the page, stores SERVICE_CHOICE, writes the entry, dials
  // and reports the result; on success starts the address check, the clock and the watch.
  // A request while a connection exists (a redial due after a new connect) does nothing.
  void OnConnect();
  // Handler of msg::DISCONNECT: "接続終了処理中", then FinishSession. Nothing while idle.
  void OnDisconnect();
  // Handler of msg::TIMER_TICK: the status timer watches the connection; the redial timer
  // posts msg::CONNECT. Ticks of timers no longer recorded are ignored.
  void OnTimerTick(unsigned id);

  // Handler of msg::LOAD_CATALOG. Fetches the server list and, when that succeeds, the banner
  // and the OpenVPN profiles, reads the stored dial-up entry, reports "未接続" and sends
  // msg::CATALOG_READY to the main window and then to the connection page. When the list
  // fails it reports "インターネット未接続" (once per run of failures) and asks itself again
  // kRetryDelay later. Runs on the manager's thread.
  void OnLoadCatalog(std::uintptr_t wParam, std::intptr_t lParam);

  // Fetches and reads the server list into the catalogue members. The members are emptied
  // first; they are filled only when the whole list has been read.
  bool LoadServerList();
  // Fetches the banner page, keeps its link in m_strBannerLink and stores its picture at
  // m_strBannerImage. True when the picture was fetched and its write attempted.
  bool LoadBanner();
  // Fetches the OpenVPN profile `name` into the server folder. True when it was fetched and its
  // write attempted. A name that could leave the folder or change the address is refused.
  bool DownloadProfile(const QString& name);
  // Reads the stored dial-up entry into the records below and m_bPasswordSaved.
  void LoadStoredEntry();
  // Fills the records for a dial from the request fields, the catalogue and the settings.
  void BuildEntry();
  // Writes the records as the entry "ZorvalentVPN". Failures show at the dial.
  void SaveEntry();

  // How long a failed load waits before it asks again.
  static constexpr std::chrono::milliseconds kRetryDelay{3000};  // retry delay: 3 s

  // Window references, set by the main window when it opens and kept for the whole run. Read
  // on the manager's thread, written on the UI thread. The connection page may be null until
  // it exists; messages to a null window are dropped.
  std::atomic<IMessageWindow*> m_pMainDlg{nullptr};
  std::atomic<IMessageWindow*> m_pConnDlg{nullptr};

  // The document the server list and the banner page are parsed into; null when it could not
  // be created, which keeps the server list from ever loading. Set before the thread starts.
  std::shared_ptr<pugi::xml_document> m_pXmlDoc;

  // Request fields of a dial-up connect, written by the connection page on the UI thread before
  // it posts msg::CONNECT (or msg::DISCONNECT for m_bStopRequested); read by the handler.
  QString m_strServer;      // address of the chosen server
  int m_nVpnStrategy = 0;   // 1 PPTP, 3 L2TP, 7 IKEv2
  QString m_strUser;
  QString m_strPassword;
  bool m_bRemovePassword = false;  // the save box is unchecked: forget the stored password
  // The password box changed since the account was restored. Written at every keystroke.
  std::atomic<bool> m_bPasswordEdited{false};
  // The coming end of the session was asked for by the user: no redial follows it.
  std::atomic<bool> m_bStopRequested{false};

  // Whether a dial-up connection or attempt exists (the connect button then asks for a
  // disconnect). Any thread.
  bool HasConnection() const { return m_hRasConn.load() != 0; }

  // The connection or attempt; 0 when there is none. Written by the dial and FinishSession.
  std::atomic<platform::DialHandle> m_hRasConn{0};
  // The 500 ms status timer and the pending 30-second redial; 0 when none.
  std::atomic<unsigned> m_nPollTimer{0};
  std::atomic<unsigned> m_nReconnectTimer{0};

  // The catalogue. Written only on the manager's thread during a load; the windows read it only
  // after msg::CATALOG_READY, after which nothing writes it. m_arrServerNames and
  // m_arrServerAddrs always have the same length, entry i of each describing one server.
  QStringList m_arrServices;  // each of "ペルタス", "ザンクル", "オルミナ" at most once
  QStringList m_arrServerNames;   // display names, in list order
  QStringList m_arrServerAddrs;   // addresses, in list order
  QStringList m_arrProfileNames;  // profile file name of every オルミナ server, in list order
  QString m_strShareKey;          // L2TP pre-shared key of ペルタス and ザンクル
  QString m_strOruminaShareKey;   // L2TP pre-shared key of オルミナ
  QString m_strDnsPrimary;
  QString m_strDnsSecondary;

  // The banner: link target as the page gives it, and the path of the stored picture. Written
  // during the load; read by the main window after msg::CATALOG_READY.
  QString m_strBannerLink;
  QString m_strBannerImage;

  // "インターネット未接続" has been shown during the current run of failed loads.
  bool m_bOfflineShown = false;

  // The stored dial-up entry (see ras/PhonebookEntry.h), read once by the catalogue load.
  ras::RasEntry m_rasEntry;
  ras::RasCredentials m_pskCredentials;
  ras::RasCredentials m_userCredentials;
  ras::RasDialParams m_dialParams;
  bool m_bPasswordSaved = false;  // the system holds a saved password for the entry

  // Limits of the catalogue's downloads and whether one load keeps its connection for the next
  // request. Set before the thread starts (tests and benchmarks change them).
  catalogue::DownloadLimits m_downloadLimits;
  bool m_bReuseConnections = true;

 private:
  // The session of the load under way, made (with the installation's settings read afresh) when
  // there is none.
  platform::IHttpSession& HttpSession();
  QString WebServerUrl(const QString& path) const;
  // The dial-up facility, made on first use on the manager's thread (a dial always comes
  // first, so FinishSession on the UI thread finds it made when it has a handle to hang up).
  platform::IDialUp& DialUp();
  void Status(const QString& text, int state);
  void Address(const QString& text);
  void Clock(std::uintptr_t what);

  InstallSettings m_install;
  Dependencies m_deps;

  // Signalled by the dial-up facility when the connection ends; null when there is none.
  std::mutex m_eventMutex;
  std::shared_ptr<platform::DialEvent> m_hConnEvent;
  std::shared_ptr<platform::DialEvent> ConnEvent();
  void SetConnEvent(std::shared_ptr<platform::DialEvent> event);

  std::unique_ptr<platform::IDialUp> m_dialUp;
  // The session of the load under way, so that its downloads share one connection; made on the
  // manager's thread when the load starts and dropped when it ends.
  std::unique_ptr<platform::IHttpSession> m_pHttpSession;
};
