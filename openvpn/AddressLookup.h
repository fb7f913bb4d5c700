#pragma once
// The address shown while connected: the public address as the provider's address check sees
// it, and the address of the tunnel device. Plain functions without state, called on the
// calling manager's thread; they block it until the answer is in or a limit is hit.

#include <QString>
#include <chrono>
#include <cstddef>

#include "common/InstallSettings.h"
#include "platform/HttpClient.h"
#include "platform/NetworkAdapters.h"

namespace addresslookup {

// The answer is a line or two of text; anything longer is not an address check.
inline constexpr std::size_t kAnswerSizeLimit = 64u << 10;  // address answer size limit: 64 KiB

// Limits of the request: a connected tunnel answers quickly or not at all, and the manager's
// thread waits meanwhile.
inline platform::HttpLimits AddressCheckLimits() {
  return platform::HttpLimits{kAnswerSizeLimit, std::chrono::seconds(10),  // connect limit: 10 s
                              std::chrono::seconds(10),                    // stall limit: 10 s
                              std::chrono::seconds(30)};                   // total limit: 30 s
}

// The address-check rule, on the answer's text: fields are separated by colons, a run of colons
// counts as one separator and colons at the start are skipped; the second field is the address,
// used as it stands (a line end stays attached).
//   no first field (empty, or colons only): false, `address` unchanged;
//   a first field only: `address` becomes empty, false;
//   a second field: `address` becomes it, true.
bool ApplyAddressAnswer(const QString& answer, QString& address);

// Fills `text` with the address check's answer, decoded from UTF-8, and gives true. False, with
// `text` unchanged, when the request fails: no connection, a refused certificate, an answer
// that is not 2xx (an error page is never taken for an address), a cut or too long body.
bool FetchRemoteText(QString& text);
bool FetchRemoteText(platform::IHttpSession& session, const InstallSettings& install, QString& text,
                     const platform::HttpLimits& limits = AddressCheckLimits());

// Asks the address check and applies ApplyAddressAnswer to the answer (to an empty text when
// the request fails, which leaves `address` unchanged).
bool LookupPublicAddress(QString& address);
bool LookupPublicAddress(platform::IHttpSession& session, const InstallSettings& install,
                         QString& address,
                         const platform::HttpLimits& limits = AddressCheckLimits());

// The first IPv4 address of the network device named `deviceName` (exact, case-sensitive name),
// "0.0.0.0" when it has none yet, into `address` with true. False, `address` unchanged, when
// the list cannot be had or no device has that name.
bool GetTapAdapterAddress(const platform::INetworkAdapters& adapters, const QString& deviceName,
                          QString& address);
bool GetTapAdapterAddress(const QString& deviceName, QString& address);

}  // namespace addresslookup
