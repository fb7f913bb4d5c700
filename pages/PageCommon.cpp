/*
 * Supplies the pages' bold font and a browser opener that hands only http and https addresses with
 * a host to the desktop.
 */
#include "pages/PageCommon.h"

#include <QDesktopServices>

namespace pages {

QFont BoldFont(int pixels) {
  QFont font;
  font.setFamilies({QStringLiteral("VL PGothic"), QStringLiteral("Noto Sans CJK JP"),
                    QStringLiteral("sans-serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(true);
  return font;
}

bool IsWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // A valid address with an empty host is still refused.
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool OpenInBrowser(const QUrl& url) {
  if (!IsWebAddress(url)) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace pages
