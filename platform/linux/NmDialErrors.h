#pragma once
// What a failed dial through NetworkManager is called, in the words the user reads.

#include <QString>
#include <cstdint>

namespace platform::nm {

// NetworkManager's reasons for a VPN connection or an active connection leaving its way up
// (NMVpnConnectionStateReason 0..11, NMActiveConnectionStateReason 0..14: the active
// connection's list extends the VPN one with the same numbers).
enum Reason : std::uint32_t {
  kReasonUnknown = 0,
  kReasonNone = 1,
  kReasonUserDisconnected = 2,
  kReasonDeviceDisconnected = 3,
  kReasonServiceStopped = 4,
  kReasonIpConfigInvalid = 5,
  kReasonConnectTimeout = 6,
  kReasonServiceStartTimeout = 7,
  kReasonServiceStartFailed = 8,
  kReasonNoSecrets = 9,
  kReasonLoginFailed = 10,
  kReasonConnectionRemoved = 11,
  kReasonDependencyFailed = 12,
  kReasonDeviceRealizeFailed = 13,
  kReasonDeviceRemoved = 14,
};

// The text for a dial error code (platform/DialUp.h); empty for a code with none.
QString DialErrorText(std::uint32_t code);

}  // namespace platform::nm
