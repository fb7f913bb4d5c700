/*
 * Builds and runs the main window. The constructor registers handlers for the managers' window
 * messages, then OnInitDialog loads the pictures, lays out the buttons, pages, status panel and
 * tray icon, and gives both managers pointers to this window and to the connection page. Status,
 * address and clock messages update the panel, and the clock runs a one-second timer that redraws
 * the elapsed time. The catalogue-ready message loads the banner once and enables the tray's
 * connect and disconnect items. Closing always goes through OnClose, and the destructor clears the
 * managers' pointers.
 */
#include "ui/QuennetDlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "common/Messages.h"
#include "openvpn/OVPNConnMgr.h"
#include "pages/VPNSettingsDlg.h"
#include "pages/VPNSupportDlg.h"
#include "ras/VPNConnMgr.h"
#include "res/Pictures.h"
#include "res/Strings.h"
#include "ui/PictureButton.h"

namespace {

constexpr int kClientWidth = 660;
constexpr int kClientHeight = 460;
// One refresh of the elapsed-time field per second.
constexpr int kClockPeriodMs = 1000;
constexpr int kFontPixels = 11;
// The page host and every page share this size. With the host at x 173 and y 94, it ends at 658 x
// 438, inside the 660 x 460 client area.
constexpr int kPageWidth = 485;
constexpr int kPageHeight = 344;

// The tray tooltip, and the balloon shown when closing only hides the window.
const QString kTrayTip = QStringLiteral("Zorvalent VPN");
const QString kBalloonTitle = QStringLiteral("Zorvalent VPNマネージャー");
const QString kBalloonText = QStringLiteral("タスクトレイに常駐しました。");

}  // namespace

// Puts the 48-pixel icon beside the name text, with OK below. The size is fixed to the layout's
// hint, so the box cannot be resized.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("100"));
  setWindowTitle(QStringLiteral("バージョン情報"));
  auto* icon = new QLabel(this);
  icon->setPixmap(res::AppIcon().pixmap(48, 48));
  auto* text = new QLabel(QStringLiteral("ZORVALENT カルデナ Version 2.2.1\n"
                                         "Copyright (C) Zorvalent"),
                          this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(text, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(row);
  column->addWidget(buttons);
  setFixedSize(sizeHint());
}

// Delegates with default-constructed page actions.
CQuennetDlg::CQuennetDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr, QWidget* parent)
    : CQuennetDlg(vpnConnMgr, ovpnConnMgr, CVPNConnDlg::Actions{}, parent) {}

// The clock defaults to the wall clock in whole seconds and the URL opener to the browser. Both
// can be swapped later with SetClock and SetUrlOpener.
CQuennetDlg::CQuennetDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr,
                         CVPNConnDlg::Actions pageActions, QWidget* parent)
    : MessageWindow<QDialog>(parent),
      m_vpnConnMgr(vpnConnMgr),
      m_ovpnConnMgr(ovpnConnMgr),
      m_pageActions(std::move(pageActions)),
      m_clock([] { return QDateTime::currentSecsSinceEpoch(); }),
      m_openUrl(pages::OpenInBrowser) {
  // The handlers are registered before OnInitDialog runs, so messages sent while it hands the
  // managers this window already find them.
  OnMessage(msg::STATUS, [this](const WindowMessage& m) { return OnStatus(m); });
  OnMessage(msg::ADDRESS, [this](const WindowMessage& m) { return OnAddress(m); });
  OnMessage(msg::CLOCK, [this](const WindowMessage& m) { return OnClockMessage(m); });
  OnMessage(msg::CATALOG_READY, [this](const WindowMessage&) { return OnCatalogReady(); });
  OnMessage(msg::TRAY_NOTIFY, [this](const WindowMessage& m) { return OnTrayNotify(m.lParam); });
  // Reached by the WM_CLOSE that the tray's exit item posts to this window.
  OnMessage(msg::WM_CLOSE, [this](const WindowMessage&) {
    OnClose();
    return std::intptr_t{0};
  });
  OnInitDialog();
}

CQuennetDlg::~CQuennetDlg() {
  // The managers outlive the window: they must not send to it any more.
  m_vpnConnMgr.m_pMainDlg = nullptr;
  m_vpnConnMgr.m_pConnDlg = nullptr;
  m_ovpnConnMgr.m_pMainDlg = nullptr;
  m_ovpnConnMgr.m_pConnDlg = nullptr;
  // Takes the icon out of the tray at once instead of waiting for the parent-child teardown.
  if (m_tray != nullptr) m_tray->hide();
}

// The numeric id becomes the object name. The translucent background lets the window's background
// picture show through the text.
QLabel* CQuennetDlg::MakePanelField(MainDlgControl id, const QString& text, const QRect& rect,
                                    const QString& accessibleName) {
  auto* field = new QLabel(text, this);
  field->setObjectName(QString::number(id));
  field->setGeometry(rect);
  field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  field->setAttribute(Qt::WA_TranslucentBackground);
  // With a name of its own a field is not re-announced at every change of its text: the time
  // field changes every second.
  field->setAccessibleName(accessibleName);
  return field;
}

// The picture carries the only visible text, so the name serves as both the accessible name and
// the tooltip.
PictureButton* CQuennetDlg::MakePictureButton(MainDlgControl id, const QRect& rect,
                                              const QString& name) {
  auto* button = new PictureButton(this);
  button->setObjectName(QString::number(id));
  button->setGeometry(rect);
  button->setAccessibleName(name);
  button->setToolTip(name);
  return button;
}

void CQuennetDlg::OnInitDialog() {
  setWindowTitle(res::LoadString(res::IDS_APP_TITLE));
  // Minimise and close buttons only, with no maximise, to match the fixed size set below.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  m_hIcon = res::AppIcon();
  setWindowIcon(m_hIcon);
  m_nConnState = connstate::IDLE;

  // Every picture is loaded for the window's device pixel ratio. PictureButton then lays it out by
  // its device-independent size.
  const qreal ratio = devicePixelRatioF();
  m_bmpConnOff = res::LoadBitmap(res::IDB_CONN_OFF, ratio);
  m_bmpConnOn = res::LoadBitmap(res::IDB_CONN_ON, ratio);
  m_bmpSettingsOff = res::LoadBitmap(res::IDB_SETTINGS_OFF, ratio);
  m_bmpSettingsOn = res::LoadBitmap(res::IDB_SETTINGS_ON, ratio);
  m_bmpSupportOff = res::LoadBitmap(res::IDB_SUPPORT_OFF, ratio);
  m_bmpSupportOn = res::LoadBitmap(res::IDB_SUPPORT_ON, ratio);
  m_bmpBackground = res::LoadBitmap(res::IDB_BACKGROUND, ratio);
  setFixedSize(kClientWidth, kClientHeight);

  m_font = pages::BoldFont(kFontPixels);
  setFont(m_font);

  // In the order Tab visits them: the page buttons, then the banner, then the page.
  m_picConn = MakePictureButton(IDC_PIC_CONN, {0, 94, 170, 90}, QStringLiteral("接続"));
  m_picSettings = MakePictureButton(IDC_PIC_SETTINGS, {0, 185, 170, 90}, QStringLiteral("設定"));
  m_picSupport = MakePictureButton(IDC_PIC_SUPPORT, {0, 276, 170, 90}, QStringLiteral("サポート"));
  m_picConn->SetPicture(m_bmpConnOff);
  m_picSettings->SetPicture(m_bmpSettingsOff);
  m_picSupport->SetPicture(m_bmpSupportOff);
  m_picBanner = MakePictureButton(IDC_BANNER, {0, 367, 170, 71}, QStringLiteral("お知らせ"));
  m_picBanner->SetPicture(res::LoadBitmap(res::IDB_BANNER, ratio));
  // A click on a page button only switches pages; the banner has its own handler.
  connect(m_picConn, &QAbstractButton::clicked, this, [this] { ShowPage(Page::Connection); });
  connect(m_picSettings, &QAbstractButton::clicked, this, [this] { ShowPage(Page::Settings); });
  connect(m_picSupport, &QAbstractButton::clicked, this, [this] { ShowPage(Page::Support); });
  connect(m_picBanner, &QAbstractButton::clicked, this, [this] { OnBannerClick(); });

  m_pageHost = new QFrame(this);
  m_pageHost->setObjectName(QString::number(IDC_PAGE_HOST));
  m_pageHost->setFrameShape(QFrame::NoFrame);
  m_pageHost->setGeometry(173, 94, kPageWidth, kPageHeight);

  m_pageConn = new CVPNConnDlg(m_vpnConnMgr, m_ovpnConnMgr, m_pageActions, m_pageHost);
  m_pageSettings = new CVPNSettingsDlg(m_pageHost);
  // The lambda reads m_openUrl at click time, so an opener set later with SetUrlOpener also
  // reaches the support page.
  m_pageSupport = new CVPNSupportDlg(m_pageHost, [this](const QUrl& url) { return m_openUrl(url); });
  for (QWidget* page : std::initializer_list<QWidget*>{m_pageConn, m_pageSettings, m_pageSupport})
    page->setGeometry(0, 0, kPageWidth, kPageHeight);
  // This must come after all three buttons and pages exist, because ShowPage touches each of them.
  ShowPage(Page::Connection);

  m_logo = new QLabel(this);
  m_logo->setObjectName(QString::number(IDC_LOGO));
  m_logo->setPixmap(res::LoadBitmap(res::IDB_LOGO, ratio));
  m_logo->setGeometry(454, 4, 204, 86);
  // The placeholder texts stay only until the first status, address or clock message replaces
  // them.
  m_status = MakePanelField(IDC_STATUS, QStringLiteral("Status"), {534, 14, 120, 16},
                            QStringLiteral("接続状態"));
  m_address = MakePanelField(IDC_ADDRESS, QStringLiteral("addr"), {534, 43, 120, 16},
                             QStringLiteral("IPアドレス"));
  m_time = MakePanelField(IDC_TIME, QStringLiteral("time"), {534, 70, 120, 16},
                          QStringLiteral("接続時間"));

  m_tray = new QSystemTrayIcon(m_hIcon, this);
  m_tray->setToolTip(kTrayTip);
  // Only a double click and the context request are passed on, translated into the mouse-message
  // codes that OnTrayNotify takes. A single click does nothing.
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::DoubleClick)
      OnTrayNotify(msg::TRAY_LBUTTONDBLCLK);
    else if (why == QSystemTrayIcon::Context)
      OnTrayNotify(msg::TRAY_RBUTTONUP);
  });
  m_tray->show();

  // The dial-up manager first: it loads the catalogue, then resets the panel to idle from this
  // thread before any catalogue or connection exists.
  m_vpnConnMgr.m_pMainDlg = this;
  m_vpnConnMgr.m_pConnDlg = m_pageConn;
  m_vpnConnMgr.PostThreadMessage(msg::LOAD_CATALOG, 0, 0);
  m_vpnConnMgr.FinishSession();
  // The OpenVPN manager gets its pointers only after the dial-up manager's reset has run.
  m_ovpnConnMgr.m_pMainDlg = this;
  m_ovpnConnMgr.m_pConnDlg = m_pageConn;
}

// Exactly one button shows its "on" picture and exactly one page is visible.
void CQuennetDlg::ShowPage(Page page) {
  m_picConn->SetPicture(page == Page::Connection ? m_bmpConnOn : m_bmpConnOff);
  m_picSettings->SetPicture(page == Page::Settings ? m_bmpSettingsOn : m_bmpSettingsOff);
  m_picSupport->SetPicture(page == Page::Support ? m_bmpSupportOn : m_bmpSupportOff);
  m_pageConn->setVisible(page == Page::Connection);
  m_pageSettings->setVisible(page == Page::Settings);
  m_pageSupport->setVisible(page == Page::Support);
}

QString CQuennetDlg::FormatElapsed(qint64 seconds) {
  if (seconds < 0) seconds = 0;
  // The hours wrap at the day: 90061 seconds gives 25 % 24 = 1 hour, 1501 % 60 = 1 minute and 1
  // second, so "01:01:01".
  const qint64 hours = (seconds / 3600) % 24;
  const qint64 minutes = (seconds / 60) % 60;
  const qint64 secs = seconds % 60;
  return QStringLiteral("%1:%2:%3")
      .arg(hours, 2, 10, QLatin1Char('0'))
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(secs, 2, 10, QLatin1Char('0'));
}

void CQuennetDlg::SetPanelText(QLabel* field, const QString& text) {
  field->setText(text);
  // Paint now: a manager waits in its send, and the status should be on screen when it goes on.
  field->repaint();
}

void CQuennetDlg::paintEvent(QPaintEvent* event) {
  // The background goes down first. The base paint and the child widgets then draw over it.
  if (!m_bmpBackground.isNull()) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_bmpBackground);
  }
  QDialog::paintEvent(event);
}

void CQuennetDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The window manager's window menu cannot take items of ours: the about item lives here.
  const QString about = res::LoadString(res::IDS_ABOUTBOX);
  // An empty string means there is no about item, so no menu is shown.
  if (about.isEmpty()) return;
  QMenu menu(this);
  menu.addAction(about, this, [this] { OnAbout(); });
  menu.exec(event->globalPos());
}

void CQuennetDlg::OnAbout() {
  // Modal: the main window waits until the box is closed.
  CAboutDlg about(this);
  about.exec();
}

std::intptr_t CQuennetDlg::OnStatus(const WindowMessage& message) {
  // A message without text clears the field. lParam becomes the connection state, and its sign
  // (negative means idle) drives the tray menu and OnClose.
  SetPanelText(m_status, message.text != nullptr ? *message.text : QString());
  m_nConnState = static_cast<int>(message.lParam);
  return 0;
}

std::intptr_t CQuennetDlg::OnAddress(const WindowMessage& message) {
  SetPanelText(m_address, message.text != nullptr ? *message.text : QString());
  // The field lies inside the logo's rectangle (454..658 by 4..90), so raising it keeps the
  // address above the logo picture.
  m_address->raise();
  return 0;
}

std::intptr_t CQuennetDlg::OnClockMessage(const WindowMessage& message) {
  // A repeated start resets the start time but keeps the running timer, so the new span shows from
  // the next tick. Only the first start paints 00:00:00 at once.
  if (message.wParam == msg::CLOCK_START) {
    m_tClockStart = m_clock();
    if (m_nClockTimer == 0) {
      m_nClockTimer = startTimer(kClockPeriodMs);
      SetPanelText(m_time, FormatElapsed(m_clock() - m_tClockStart));
    }
  } else if (message.wParam == msg::CLOCK_STOP) {
    if (m_nClockTimer != 0) killTimer(m_nClockTimer);
    m_nClockTimer = 0;
    SetPanelText(m_time, QString());
  }
  return 0;
}

void CQuennetDlg::timerEvent(QTimerEvent* event) {
  // Only the clock timer's id updates the field; every event still reaches QDialog.
  if (event->timerId() == m_nClockTimer)
    SetPanelText(m_time, FormatElapsed(m_clock() - m_tClockStart));
  QDialog::timerEvent(event);
}

std::intptr_t CQuennetDlg::OnCatalogReady() {
  // The catalogue is ready once per run. A repeated notice finds the picture file already
  // deleted and would only take the banner away.
  if (m_bCatalogReady) return 0;
  const QString path = m_vpnConnMgr.m_strBannerImage;
  // A file that is not a picture (or none at all) leaves the banner area empty.
  m_imgBanner = path.isEmpty() ? QImage() : QImage(path);
  // A null image gives a null pixmap, which leaves the banner area empty.
  QPixmap picture = QPixmap::fromImage(m_imgBanner);
  m_picBanner->SetPicture(picture);
  // Paints at once rather than waiting for the event loop, like SetPanelText.
  m_picBanner->repaint();
  // Whether the file could be deleted does not matter: the link and the ready state are taken
  // all the same, so the tray can connect.
  if (!path.isEmpty()) QFile::remove(path);
  // The link is copied even when no picture was loaded, so a click on the empty banner can still
  // open it.
  m_strBannerLink = m_vpnConnMgr.m_strBannerLink;
  m_bCatalogReady = true;
  return 0;
}

void CQuennetDlg::OnBannerClick() {
  if (m_strBannerLink.isEmpty()) return;
  // The link comes from the provider's page: only a web address goes to the browser.
  const QUrl url(m_strBannerLink, QUrl::StrictMode);
  if (!pages::IsWebAddress(url)) return;
  m_openUrl(url);
}

// Read from the dial-up manager on every call, so a request goes wherever its pointer points at
// that moment.
IMessageWindow* CQuennetDlg::ConnPageWindow() const { return m_vpnConnMgr.m_pConnDlg.load(); }

std::intptr_t CQuennetDlg::OnTrayNotify(std::intptr_t mouseMessage) {
  // A double click restores the window from hidden or minimised and brings it forward.
  if (mouseMessage == msg::TRAY_LBUTTONDBLCLK) {
    showNormal();
    raise();
    activateWindow();
    return 1;
  }
  if (mouseMessage == msg::TRAY_RBUTTONUP) {
    // Above other windows for the rest of the run. Changing the flag re-creates the native
    // window, which hides it: a shown window is shown again, a hidden one stays hidden.
    if (!(windowFlags() & Qt::WindowStaysOnTopHint)) {
      const bool shown = isVisible();
      setWindowFlag(Qt::WindowStaysOnTopHint, true);
      if (shown) show();
    }
    ShowTrayMenu();
    return 1;
  }
  return 0;
}

void CQuennetDlg::ShowTrayMenu() {
  // The menu is rebuilt on every right click, so its enabled states match the state at that
  // moment. The previous menu is released with deleteLater.
  if (m_trayMenu != nullptr) m_trayMenu->deleteLater();
  m_trayMenu = new QMenu(this);
  // The same sign test as OnClose: a negative connection state counts as idle.
  const bool idle = m_nConnState < 0;
  const auto item = [this](TrayCommand command, const QString& text, bool enabled) {
    QAction* action = m_trayMenu->addAction(text);
    action->setData(static_cast<int>(command));
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [this, command] { OnTrayCommand(command); });
  };
  // Before the catalogue arrives, only exit is enabled. After it arrives, an idle state enables
  // connect and any other state enables disconnect.
  item(ID_TRAY_CONNECT, QStringLiteral("接続"), m_bCatalogReady && idle);
  item(ID_TRAY_DISCONNECT, QStringLiteral("切断"), m_bCatalogReady && !idle);
  item(ID_TRAY_EXIT, QStringLiteral("終了"), true);
  m_trayMenu->popup(QCursor::pos());
}

void CQuennetDlg::OnTrayCommand(int command) {
  switch (command) {
    case ID_TRAY_CONNECT:
      PostWindowMessage(ConnPageWindow(), msg::CONNECT_REQUEST, 0, 0);
      break;
    case ID_TRAY_DISCONNECT:
      PostWindowMessage(ConnPageWindow(), msg::DISCONNECT_REQUEST, 0, 0);
      break;
    case ID_TRAY_EXIT:
      // Clearing the flag makes the posted close take the ending path instead of hiding the
      // window.
      m_bHideOnClose = false;
      // Posted, not called, so the close runs after the menu action has returned.
      PostWindowMessage(this, msg::WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void CQuennetDlg::ShowFromSecondStart() {
  show();
  // Clearing the minimised bit restores a minimised window while keeping its other state bits.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void CQuennetDlg::closeEvent(QCloseEvent* event) {
  // The event is always ignored, so the window only goes away when OnClose ends it with done.
  event->ignore();
  OnClose();
}

// Escape would otherwise end the dialog directly, bypassing the hide-or-confirm steps.
void CQuennetDlg::reject() { OnClose(); }

void CQuennetDlg::OnClose() {
  if (m_bHideOnClose) {
    // Hidden, the window comes back by the tray icon or a second start. Without a tray host
    // there would be no icon to click, so it only goes down to the task bar.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      hide();
      m_tray->showMessage(kBalloonTitle, kBalloonText, QSystemTrayIcon::Information);
    } else {
      showMinimized();
    }
    return;
  }
  // Idle means no connection is left to end, so the dialog ends at once with Rejected.
  if (m_nConnState < 0) {
    done(QDialog::Rejected);
    return;
  }
  // The default answer is No. On Yes the connection page gets a close request and the window stays
  // open until that request ends the connections; on No nothing changes.
  const auto answer = QMessageBox::question(this, res::LoadString(res::IDS_APP_TITLE),
                                            res::LoadString(res::IDS_CONFIRM_DISCONNECT),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::Yes)
    PostWindowMessage(ConnPageWindow(), msg::CLOSE_REQUEST, 0, 0);
}
