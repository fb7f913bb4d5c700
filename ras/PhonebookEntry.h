#pragma once
// The dial-up entry "ZorvalentVPN" and what goes with it: the entry record, the two credential
// records and the dial parameters. The records are the dial-up facility's own (platform/DialUp.h);
// this header names them for the manager and holds the pure rules that fill them.

#include <QString>
#include <array>
#include <cstdint>

#include "platform/DialUp.h"

namespace ras {

inline constexpr char kEntryName[] = "ZorvalentVPN";

using platform::RasCredentials;
using platform::RasDialParams;
using platform::RasEntry;
using platform::VS_Ikev2Only;
using platform::VS_L2tpOnly;
using platform::VS_PptpOnly;
using platform::kRasCredentialsSize;
using platform::kRasEntrySize;

// The option words the entry is written with.
inline constexpr std::uint32_t kOptionsDefault = 0x3D111E14;
inline constexpr std::uint32_t kOptionsMaxEncryption = 0x25111A14;  // MS-CHAP v2 only
inline constexpr std::uint32_t kOptionsOruminaIkev2 = 0x05031214;   // EAP
inline constexpr std::uint32_t kOptionsOrumina = 0x3D111A14;
inline constexpr std::uint32_t kOptions2 = 0x15;  // secure file and print, no multilink, PSK

// The four bytes of an IPv4 address written as text: cut at '.' (a run of dots is one cut) into
// at most four parts; each part's leading decimal digits give its value (0 without any), whose
// low eight bits become the byte. Missing parts are 0.
std::array<std::uint8_t, 4> DnsTextToBytes(const QString& text);

// The declared size of the dial parameters for a facility of record version `version`
// (major * 256 + minor).
constexpr std::uint32_t DialParamsSize(std::uint32_t version) {
  return version < 0x601 ? platform::kRasDialParamsSizeBefore61 : platform::kRasDialParamsSize;
}

}  // namespace ras
