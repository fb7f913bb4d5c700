#pragma once
// The dial-up entry "ZorvalentVPN" and what goes with it: the entry record, the two credential
// records and the dial parameters. Their members carry the names the dial-up code uses for them;
// the Linux dial-up backend translates them at its boundary.

#include <QString>
#include <array>
#include <cstdint>

namespace ras {

inline constexpr char kEntryName[] = "ZorvalentVPN";
// Declared size of the entry record at the level the program writes.
inline constexpr std::uint32_t kRasEntrySize = 5680;
inline constexpr std::uint32_t kRasCredentialsSize = 1068;

// Protocol codes of dwVpnStrategy.
inline constexpr std::uint32_t VS_PptpOnly = 1;
inline constexpr std::uint32_t VS_L2tpOnly = 3;
inline constexpr std::uint32_t VS_Ikev2Only = 7;

struct RasEntry {
  std::uint32_t dwSize = 0;
  std::uint32_t dwfOptions = 0;
  QString szLocalPhoneNumber;  // the server's address; at most 128 characters
  std::uint32_t dwfNetProtocols = 0;
  std::uint32_t dwFramingProtocol = 0;
  QString szDeviceType;  // at most 16 characters
  QString szDeviceName;  // at most 128 characters
  std::uint32_t dwSubEntries = 0;
  std::uint32_t dwType = 0;
  std::uint32_t dwfOptions2 = 0;
  std::uint32_t dwRedialCount = 0;
  std::uint32_t dwRedialPause = 0;
  // Protocol of the entry: 0 none stored, else one of the VS_ codes. The connection page
  // preselects its protocol from it.
  std::uint32_t dwVpnStrategy = 0;
  std::uint32_t dwEncryptionType = 0;
  std::array<std::uint8_t, 4> ipaddrDns{};     // bytes a, b, c, d
  std::array<std::uint8_t, 4> ipaddrDnsAlt{};  // bytes a, b, c, d
};

struct RasCredentials {
  std::uint32_t dwSize = 0;
  std::uint32_t dwMask = 0;
  QString szUserName;  // at most 256 characters
  QString szPassword;  // at most 256 characters; a secret: never logged
};

struct RasDialParams {
  std::uint32_t dwSize = 0;
  QString szEntryName;
  QString szUserName;
  QString szPassword;  // a secret: never logged
  std::uint32_t dwIfIndex = 0;
};

}  // namespace ras
