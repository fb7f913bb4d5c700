#pragma once
// The machine-wide settings of the OpenVPN service: one file "openvpn-service.conf" in
// /etc/zorvalent-vpn, or in the folder named by $ZORVALENT_VPN_SERVICE_DIR (tests). Three lines
// "config_dir=...", "config_ext=...", "log_dir=...", UTF-8; a value is everything after the
// first "=", as written. The file is root's and readable by all.

#include <QString>
#include <optional>

#include "platform/OpenVpnService.h"

namespace platform::settingsfile {

inline constexpr char kFolderVariable[] = "ZORVALENT_VPN_SERVICE_DIR";
inline constexpr char kDefaultFolder[] = "/etc/zorvalent-vpn";
inline constexpr char kFileName[] = "openvpn-service.conf";

// The folder in force: the variable's value when set, else the default.
QString Folder();
QString PathIn(const QString& folder);

std::optional<OpenVpnServiceSettings> Read(const QString& path);
// Written whole to a new file that then replaces the old one, so a reader never sees half.
bool Write(const QString& path, const OpenVpnServiceSettings& settings);

}  // namespace platform::settingsfile
