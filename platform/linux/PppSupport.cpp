/*
 * Decides whether the kernel can carry PPP by looking for signs in turn: the device node, a ppp
 * line among the character devices of /proc/devices, the module's sysfs folder, and the module
 * lists of the running kernel release. An environment variable narrows the check to one device
 * path.
 */
#include "platform/linux/PppSupport.h"

#include <sys/utsname.h>

#include <QFile>
#include <QFileInfo>

namespace platform {

namespace {

// A line of /proc/devices: "108 ppp" in the character devices' part.
bool ListsPppDevice(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    // Block devices are listed after character devices, so past this heading a "108 ppp" would not
    // be the character device.
    if (line.startsWith("Block devices")) return false;
    if (line == "108 ppp") return true;
  }
  return false;
}

// modules.builtin and modules.dep name each module by its path ("kernel/drivers/net/ppp/
// ppp_generic.ko" and a compressed form).
bool NamesModule(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    const qsizetype colon = line.indexOf(':');
    // modules.dep lines read "path: dependencies", so the name is the part before the colon.
    // modules.builtin lines have no colon and are only trimmed. The ".ko." match takes a
    // compressed suffix after .ko.
    const QByteArray name = colon >= 0 ? line.left(colon) : line.trimmed();
    if (name.endsWith("/ppp_generic.ko") || name.contains("/ppp_generic.ko.")) return true;
  }
  return false;
}

}  // namespace

PppProbe SystemPppProbe() {
  PppProbe probe;
  const QString device = qEnvironmentVariable("ZORVALENT_VPN_PPP_DEVICE");
  if (!device.isEmpty()) {
    probe.device = device;
    probe.deviceOnly = true;
    return probe;
  }
  struct utsname name {};
  // If uname fails, modulesFolder stays empty and HasPppSupport skips both module lists.
  if (::uname(&name) == 0)
    probe.modulesFolder = QStringLiteral("/lib/modules/") + QString::fromLocal8Bit(name.release);
  return probe;
}

bool HasPppSupport(const PppProbe& probe) {
  if (QFileInfo::exists(probe.device)) return true;
  if (probe.deviceOnly) return false;
  if (ListsPppDevice(probe.procDevices)) return true;
  if (QFileInfo(probe.loadedModule).isDir()) return true;
  if (probe.modulesFolder.isEmpty()) return false;
  return NamesModule(probe.modulesFolder + QStringLiteral("/modules.builtin")) ||
         NamesModule(probe.modulesFolder + QStringLiteral("/modules.dep"));
}

}  // namespace platform
