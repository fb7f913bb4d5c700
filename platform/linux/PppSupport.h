#pragma once
// Whether this computer's kernel can carry PPP, which PPTP and L2TP dial over.
//
// NetworkManager's plugins start pppd whatever the kernel has, and a kernel without PPP makes
// them fail with "unknown reason" or "the service stopped" after up to 16 s; the real cause is
// only in the daemon's log. So the backend looks before it dials.

#include <QString>

namespace platform {

// Where the kernel's PPP support shows itself.
struct PppProbe {
  QString device = QStringLiteral("/dev/ppp");
  // Only the device counts: a path given through the environment (tests, odd systems).
  bool deviceOnly = false;
  // pppd creates /dev/ppp itself (character device 108) when the kernel has ppp_generic, built
  // in or as a module that opening the device loads.
  QString procDevices = QStringLiteral("/proc/devices");
  QString loadedModule = QStringLiteral("/sys/module/ppp_generic");
  QString modulesFolder;  // /lib/modules/<release>; empty: not looked at
};

// The machine's probe; $ZORVALENT_VPN_PPP_DEVICE replaces /dev/ppp and makes it the only sign.
PppProbe SystemPppProbe();

// True when the device exists or can be created.
bool HasPppSupport(const PppProbe& probe);

}  // namespace platform
