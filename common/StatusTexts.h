#pragma once
// The status texts the managers and the connection page send with msg::STATUS, with the state
// value each travels with (see common/Messages.h).

#include <QString>

#include "res/Strings.h"

namespace status {

inline QString NotConnected() { return QStringLiteral("未接続"); }                  // -1
inline QString Offline() { return QStringLiteral("インターネット未接続"); }          // -1
inline QString Connecting() { return QStringLiteral("デバイスに接続しています"); }    // 0 or -1
inline QString ConnectError() { return QStringLiteral("接続エラー"); }              // -1
inline QString DialFailed() { return QStringLiteral("接続できませんでした。"); }      // -1
inline QString Connected() { return QStringLiteral("接続中"); }                     // 8192
inline QString ConnectedPptp() { return QStringLiteral("接続中(PPTP)"); }           // 8192
inline QString ConnectedL2tp() { return QStringLiteral("接続中(L2TP)"); }           // 8192
inline QString ConnectedIkev2() { return QStringLiteral("接続中(IKEv2)"); }         // 8192
inline QString Disconnecting() { return res::LoadString(res::IDS_DISCONNECTING); }  // 8192

}  // namespace status
