#pragma once
// The program's one top-level window: a fixed 660 x 460 dialog with the background picture, the
// three page buttons and the banner on the left, the page area on the right and the status panel
// (logo, status, public address, elapsed time) at the top right. It receives the managers'
// status, address, clock and catalogue-ready messages, owns the tray icon and its menu, hands
// both managers their window references when it opens, and decides what closing means: hide
// while the program keeps running, or end the program.
//
// States:
//   Shown    after initialisation, a double click on the tray icon or a second start.
//   Hidden   closed while m_bHideOnClose is set (only the tray icon remains). Without a tray
//            host the window is minimised instead, so that it stays reachable.
//   Ending   closed with m_bHideOnClose clear while idle, directly or after the confirmed close
//            request has ended the connections.

#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <functional>

#include "common/MessageWindow.h"
#include "pages/PageCommon.h"
#include "pages/VPNConnDlg.h"

class CVPNConnMgr;
class OVPNConnMgr;
class CVPNSettingsDlg;
class CVPNSupportDlg;
class PictureButton;
#include <QMenu>
class QSystemTrayIcon;

// Control ids of the window (also the widgets' object names).
enum MainDlgControl : int {
  IDC_PIC_CONN = 1009,
  IDC_PIC_SETTINGS = 1011,
  IDC_PIC_SUPPORT = 1012,
  IDC_PAGE_HOST = 1015,
  IDC_BANNER = 1016,
  IDC_STATUS = 1018,
  IDC_ADDRESS = 1019,
  IDC_TIME = 1020,
  IDC_LOGO = 1041,
};

// Commands of the tray menu (the actions' data).
enum TrayCommand : int {
  ID_TRAY_EXIT = 32772,
  ID_TRAY_CONNECT = 32775,
  ID_TRAY_DISCONNECT = 32776,
};

// The about box: the program's icon, name and version.
class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class CQuennetDlg : public MessageWindow<QDialog> {
 public:
  // Seconds since 1970-01-01 UTC; replaceable so that tests can move time.
  using Clock = std::function<qint64()>;
  enum class Page { Connection, Settings, Support };

  CQuennetDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr, QWidget* parent = nullptr);
  // `pageActions` go to the connection page (tests give their own).
  CQuennetDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr,
              CVPNConnDlg::Actions pageActions, QWidget* parent = nullptr);
  ~CQuennetDlg() override;

  // Runs the initialisation once, in its fixed order; the constructor calls it.
  void OnInitDialog();

  // Sets the three button pictures and shows exactly one page.
  void ShowPage(Page page);

  // "%H:%M:%S" of a span: hours within the day, minutes and seconds, two digits each; whole days
  // are not shown. A negative span (the system clock set back) shows as 00:00:00.
  static QString FormatElapsed(qint64 seconds);

  // What a second start of the program asks: show, restore, raise and activate the window.
  void ShowFromSecondStart();

  void SetClock(Clock clock) { m_clock = std::move(clock); }
  void SetUrlOpener(pages::UrlOpener opener) { m_openUrl = std::move(opener); }

  // The tray icon's events, by the mouse message: 515 double click, 517 right button up.
  // 1 when acted on.
  std::intptr_t OnTrayNotify(std::intptr_t mouseMessage);
  // What a tray menu item does.
  void OnTrayCommand(int command);
  // The banner was clicked.
  void OnBannerClick();
  // Opens the about box.
  void OnAbout();

  CVPNConnDlg* ConnPage() const { return m_pageConn; }
  CVPNSettingsDlg* SettingsPage() const { return m_pageSettings; }
  CVPNSupportDlg* SupportPage() const { return m_pageSupport; }
  // The tray menu as last built by a right click on the icon; null before the first.
  QMenu* TrayMenu() const { return m_trayMenu; }
  QSystemTrayIcon* TrayIcon() const { return m_tray; }

  int m_nConnState = -1;       // state value of the last status message
  bool m_bHideOnClose = true;  // closing hides instead of ending the program
  bool m_bCatalogReady = false;  // msg::CATALOG_READY has arrived: the tray may connect
  int m_nClockTimer = 0;       // id of the one-second clock timer; 0 while stopped
  qint64 m_tClockStart = 0;    // when the clock was last started
  QString m_strBannerLink;     // opened when the banner is clicked

 protected:
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Escape goes through the close procedure like the close button.
  void reject() override;

 private:
  std::intptr_t OnStatus(const WindowMessage& message);
  std::intptr_t OnAddress(const WindowMessage& message);
  std::intptr_t OnClockMessage(const WindowMessage& message);
  std::intptr_t OnCatalogReady();
  void OnClose();
  void ShowTrayMenu();
  void SetPanelText(QLabel* field, const QString& text);
  QLabel* MakePanelField(MainDlgControl id, const QString& text, const QRect& rect,
                         const QString& accessibleName);
  PictureButton* MakePictureButton(MainDlgControl id, const QRect& rect, const QString& name);
  // The connection page as the managers know it (where the requests go).
  IMessageWindow* ConnPageWindow() const;

  CVPNConnMgr& m_vpnConnMgr;
  OVPNConnMgr& m_ovpnConnMgr;
  CVPNConnDlg::Actions m_pageActions;
  Clock m_clock;
  pages::UrlOpener m_openUrl;
  QIcon m_hIcon;
  QFont m_font;
  CVPNConnDlg* m_pageConn = nullptr;
  CVPNSettingsDlg* m_pageSettings = nullptr;
  CVPNSupportDlg* m_pageSupport = nullptr;
  QSystemTrayIcon* m_tray = nullptr;
  QPointer<QMenu> m_trayMenu;
  PictureButton* m_picConn = nullptr;
  PictureButton* m_picSettings = nullptr;
  PictureButton* m_picSupport = nullptr;
  PictureButton* m_picBanner = nullptr;
  QPixmap m_bmpConnOff, m_bmpConnOn, m_bmpSettingsOff, m_bmpSettingsOn, m_bmpSupportOff,
      m_bmpSupportOn, m_bmpBackground;
  QImage m_imgBanner;
  QFrame* m_pageHost = nullptr;
  QLabel* m_logo = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_address = nullptr;
  QLabel* m_time = nullptr;
};
