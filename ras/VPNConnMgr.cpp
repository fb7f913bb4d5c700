#include "ras/VPNConnMgr.h"

#include "common/Messages.h"
#include "common/StatusTexts.h"
#include "platform/PlatformFactory.h"

CVPNConnMgr::CVPNConnMgr() : CVPNConnMgr(&platform::CreateHttpSession) {}

CVPNConnMgr::CVPNConnMgr(HttpSessionFactory httpSessions)
    : CWorkerThread(QStringLiteral("ras")), m_httpSessions(std::move(httpSessions)) {
  OnMessage(msg::LOAD_CATALOG,
            [this](std::uintptr_t wParam, std::intptr_t lParam) { OnLoadCatalog(wParam, lParam); });
}

void CVPNConnMgr::FinishSession() {
  IMessageWindow* mainDlg = m_pMainDlg.load();
  SendWindowMessage(mainDlg, msg::CLOCK, msg::CLOCK_STOP, 0);
  if (const unsigned timer = m_nReconnectTimer.exchange(0); timer != 0) KillThreadTimer(timer);
  SendWindowText(mainDlg, msg::STATUS, status::NotConnected(), connstate::IDLE);
  SendWindowText(mainDlg, msg::ADDRESS, QString(), 0);
}
