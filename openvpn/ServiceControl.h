#pragma once
// The OpenVPN service and its one active profile, as a connection attempt uses them: make the
// chosen server's profile the only profile in the config folder, with the lines that open the
// management interface, then stop the service and start it again.

#include <QByteArray>
#include <QString>
#include <chrono>

#include "platform/OpenVpnService.h"

namespace ovpnservice {

// A server's profile file name: its address with every "." replaced by "_", then ".ovpn".
QString ProfileFileName(const QString& server);

// Makes the server's downloaded profile the only "*.ovpn" in the config folder, every line
// copied as it is (line ends written as "\n"), followed by the three management lines:
//   management 127.0.0.1 19750 "<config folder>/management.pw"
//   management-hold
//   management-query-passwords
// and writes a fresh random management password into that file (readable by the user only),
// giving it in `managementPassword`. False when the server's address cannot name a file, the
// profile cannot be written, or the downloaded profile cannot be read (the active profile then
// stays behind empty, so the service cannot start an earlier one).
bool PrepareProfile(const QString& server, QByteArray& managementPassword);

// How long the service is given to reach a state: 100 checks, 100 ms apart.
struct ServiceWaits {
  int checks = 100;                              // state checks: 100
  std::chrono::milliseconds interval{100};       // between checks: 100 ms
};

// True when the service is stopped (at once when it already was, without a stop request).
bool StopOpenVPNService(platform::IOpenVpnService& service, const ServiceWaits& waits = {});
// True when the service runs. A refused start (a refused profile) gives false at once.
bool StartOpenVPNService(platform::IOpenVpnService& service, const ServiceWaits& waits = {});

}  // namespace ovpnservice
