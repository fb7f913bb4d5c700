/*
 * Prefixes a path with HTTPS and the installation's web server host.
 */
#include "catalogue/ProviderEndpoints.h"

namespace endpoints {

QString WebServerUrl(const InstallSettings& install, const QString& path) {
  return QStringLiteral("https://") + install.webServerHost + path;
}

}  // namespace endpoints
