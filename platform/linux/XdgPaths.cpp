/*
 * Gives the user's config folder: XDG_CONFIG_HOME when it is set to an absolute path, otherwise
 * ~/.config.
 */
#include "platform/XdgPaths.h"

#include <QDir>

namespace platform {

QString ConfigHome() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
  return QDir::homePath() + QStringLiteral("/.config");
}

}  // namespace platform
