#include "ui/QuennetDlg.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimerEvent>

#include "common/Messages.h"
#include "openvpn/OVPNConnMgr.h"
#include "ras/VPNConnMgr.h"
#include "res/Strings.h"

namespace {

constexpr int kClientWidth = 660;
constexpr int kClientHeight = 460;
constexpr int kClockPeriodMs = 1000;
constexpr int kFontPixels = 11;

// A sans face that has Japanese glyphs, first choice first; Qt falls back along the list.
QFont PanelFont() {
  QFont font;
  font.setFamilies({QStringLiteral("VL PGothic"), QStringLiteral("Noto Sans CJK JP"),
                    QStringLiteral("sans-serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFontPixels);
  font.setBold(true);
  return font;
}

}  // namespace

CQuennetDlg::CQuennetDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr, QWidget* parent)
    : MessageWindow<QDialog>(parent),
      m_vpnConnMgr(vpnConnMgr),
      m_ovpnConnMgr(ovpnConnMgr),
      m_clock([] { return QDateTime::currentSecsSinceEpoch(); }) {
  OnMessage(msg::STATUS, [this](const WindowMessage& m) { return OnStatus(m); });
  OnMessage(msg::ADDRESS, [this](const WindowMessage& m) { return OnAddress(m); });
  OnMessage(msg::CLOCK, [this](const WindowMessage& m) { return OnClockMessage(m); });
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
}

QLabel* CQuennetDlg::MakePanelField(MainDlgControl id, const QString& text, const QRect& rect) {
  auto* field = new QLabel(text, this);
  field->setObjectName(QString::number(id));
  field->setGeometry(rect);
  field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  field->setAttribute(Qt::WA_TranslucentBackground);
  return field;
}

void CQuennetDlg::OnInitDialog() {
  setWindowTitle(res::LoadString(res::IDS_APP_TITLE));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  m_nConnState = connstate::IDLE;
  setFixedSize(kClientWidth, kClientHeight);

  m_font = PanelFont();
  setFont(m_font);

  m_pageHost = new QFrame(this);
  m_pageHost->setObjectName(QString::number(IDC_PAGE_HOST));
  m_pageHost->setFrameShape(QFrame::NoFrame);
  m_pageHost->setGeometry(173, 94, 485, 344);

  m_status = MakePanelField(IDC_STATUS, QStringLiteral("Status"), QRect(534, 14, 120, 16));
  m_address = MakePanelField(IDC_ADDRESS, QStringLiteral("addr"), QRect(534, 43, 120, 16));
  m_time = MakePanelField(IDC_TIME, QStringLiteral("time"), QRect(534, 70, 120, 16));

  // The dial-up manager first: it loads the catalogue, then resets the panel to idle from this
  // thread before any catalogue or connection exists.
  m_vpnConnMgr.m_pMainDlg = this;
  m_vpnConnMgr.PostThreadMessage(msg::LOAD_CATALOG, 0, 0);
  m_vpnConnMgr.FinishSession();
  m_ovpnConnMgr.m_pMainDlg = this;
}

QString CQuennetDlg::FormatElapsed(qint64 seconds) {
  if (seconds < 0) seconds = 0;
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

std::intptr_t CQuennetDlg::OnStatus(const WindowMessage& message) {
  SetPanelText(m_status, message.text != nullptr ? *message.text : QString());
  m_nConnState = static_cast<int>(message.lParam);
  return 0;
}

std::intptr_t CQuennetDlg::OnAddress(const WindowMessage& message) {
  SetPanelText(m_address, message.text != nullptr ? *message.text : QString());
  m_address->raise();
  return 0;
}

std::intptr_t CQuennetDlg::OnClockMessage(const WindowMessage& message) {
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
  if (event->timerId() == m_nClockTimer)
    SetPanelText(m_time, FormatElapsed(m_clock() - m_tClockStart));
  QDialog::timerEvent(event);
}

void CQuennetDlg::ShowFromSecondStart() {
  show();
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void CQuennetDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  OnClose();
}

void CQuennetDlg::reject() { OnClose(); }

void CQuennetDlg::OnClose() {
  if (m_bHideOnClose) {
    // Hidden, the window comes back by the tray icon or a second start. Without a tray host
    // there would be no icon to click, so it only goes down to the task bar.
    if (QSystemTrayIcon::isSystemTrayAvailable())
      hide();
    else
      showMinimized();
    return;
  }
  if (m_nConnState < 0) {
    done(QDialog::Rejected);
    return;
  }
  const auto answer = QMessageBox::question(this, res::LoadString(res::IDS_APP_TITLE),
                                            res::LoadString(res::IDS_CONFIRM_DISCONNECT),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::Yes)
    PostWindowMessage(m_vpnConnMgr.m_pConnDlg.load(), msg::CLOSE_REQUEST, 0, 0);
}
