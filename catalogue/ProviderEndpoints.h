#pragma once
// What the program asks of the provider's web sites: the paths, and the addresses built from
// the installation's host settings.

#include <QString>

#include "common/InstallSettings.h"

namespace endpoints {

inline constexpr char SERVER_LIST[] = "/support/vpn/r7mk2qzw8vhc4tnd0pyx6jbf3lsa9ge1/serverlist.xml";
inline constexpr char BANNER_PAGE[] = "/support/vpn/banner.html";
inline constexpr char BANNER_BASE[] = "/support/vpn/";
inline constexpr char PROFILE_BASE[] = "/support/vpn/openvpn/file/";
inline constexpr char ADDRESS_CHECK[] = "/support/vpn/cgi-bin/remote.cgi";

// https://<web server host><path>
QString WebServerUrl(const InstallSettings& install, const QString& path);

}  // namespace endpoints
