#include "openvpn/OVPNConnMgr.h"

OVPNConnMgr::OVPNConnMgr() : CWorkerThread(QStringLiteral("openvpn")) {}

void OVPNConnMgr::InitInstance() {
  m_bConnected = false;
  m_strAddress = QStringLiteral("0.0.0.0");
}
