#pragma once
// The program's one top-level window: a fixed 660 x 460 dialog with the page area and the status
// panel (status, public address, elapsed time). It receives the managers' status, address and
// clock messages, hands both managers their window references when it opens, and decides what
// closing means: hide while the program keeps running, or end the program.

#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <functional>

#include "common/MessageWindow.h"

class CVPNConnMgr;
class OVPNConnMgr;

// Control ids of the window (also the widgets' object names).
enum MainDlgControl : int {
  IDC_PAGE_HOST = 1015,
  IDC_STATUS = 1018,
  IDC_ADDRESS = 1019,
  IDC_TIME = 1020,
};

class CQuennetDlg : public MessageWindow<QDialog> {
 public:
  // Seconds since 1970-01-01 UTC; replaceable so that tests can move time.
  using Clock = std::function<qint64()>;

  CQuennetDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr, QWidget* parent = nullptr);
  ~CQuennetDlg() override;

  // Runs the initialisation once, in its fixed order; the constructor calls it.
  void OnInitDialog();

  // "%H:%M:%S" of a span: hours within the day, minutes and seconds, two digits each; whole days
  // are not shown. A negative span (the system clock set back) shows as 00:00:00.
  static QString FormatElapsed(qint64 seconds);

  // What a second start of the program asks: show, restore, raise and activate the window.
  void ShowFromSecondStart();

  void SetClock(Clock clock) { m_clock = std::move(clock); }

  int m_nConnState = -1;       // state value of the last status message
  bool m_bHideOnClose = true;  // closing hides instead of ending the program
  int m_nClockTimer = 0;       // id of the one-second clock timer; 0 while stopped
  qint64 m_tClockStart = 0;    // when the clock was last started

 protected:
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  // Escape goes through the close procedure like the close button.
  void reject() override;

 private:
  std::intptr_t OnStatus(const WindowMessage& message);
  std::intptr_t OnAddress(const WindowMessage& message);
  std::intptr_t OnClockMessage(const WindowMessage& message);
  void OnClose();
  void SetPanelText(QLabel* field, const QString& text);
  QLabel* MakePanelField(MainDlgControl id, const QString& text, const QRect& rect);

  CVPNConnMgr& m_vpnConnMgr;
  OVPNConnMgr& m_ovpnConnMgr;
  Clock m_clock;
  QFont m_font;
  QFrame* m_pageHost = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_address = nullptr;
  QLabel* m_time = nullptr;
};
