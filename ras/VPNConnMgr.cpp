#include "ras/VPNConnMgr.h"

#include "common/Messages.h"
#include "common/StatusTexts.h"

CVPNConnMgr::CVPNConnMgr() : CWorkerThread(QStringLiteral("ras")) {}

void CVPNConnMgr::FinishSession() {
  IMessageWindow* mainDlg = m_pMainDlg.load();
  SendWindowMessage(mainDlg, msg::CLOCK, msg::CLOCK_STOP, 0);
  if (const unsigned timer = m_nReconnectTimer.exchange(0); timer != 0) KillThreadTimer(timer);
  SendWindowText(mainDlg, msg::STATUS, status::NotConnected(), connstate::IDLE);
  SendWindowText(mainDlg, msg::ADDRESS, QString(), 0);
}
