#pragma once
// Entry records as the dial-up manager writes them, for the dial-up backend's tests.

#include <QString>
#include <cstdint>

#include "platform/DialUp.h"

namespace testsupport {

// The fixed members of every entry the manager writes, the device named after the protocol.
inline platform::RasEntry ManagerEntry(std::uint32_t strategy, std::uint32_t options,
                                       std::uint32_t encryption, const QString& server) {
  platform::RasEntry e;
  e.dwSize = platform::kRasEntrySize;
  e.dwfOptions = options;
  e.szLocalPhoneNumber = server;
  e.dwfNetProtocols = 4;
  e.dwFramingProtocol = 1;
  e.szDeviceType = QStringLiteral("vpn");
  e.dwSubEntries = 1;
  e.dwType = 2;
  e.dwfOptions2 = 0x15;
  e.dwRedialCount = 3;
  e.dwRedialPause = 60;
  e.dwVpnStrategy = strategy;
  e.dwEncryptionType = encryption;
  switch (strategy) {
    case platform::VS_PptpOnly:
      e.szDeviceName = QStringLiteral("WAN Miniport (PPTP)");
      break;
    case platform::VS_L2tpOnly:
      e.szDeviceName = QStringLiteral("WAN Miniport (L2TP)");
      break;
    default:
      e.szDeviceName = QStringLiteral("WAN Miniport (IKEv2)");
      break;
  }
  return e;
}

}  // namespace testsupport
