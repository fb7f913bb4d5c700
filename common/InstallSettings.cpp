#include "common/InstallSettings.h"

#include <QSettings>

namespace {

constexpr char kEnvironmentVariable[] = "ZORVALENT_VPN_INSTALL_CONF";
constexpr char kDefaultPath[] = "/etc/zorvalent-vpn/install.conf";

void Take(const QSettings& file, const char* key, QString& value) {
  const QVariant v = file.value(QStringLiteral("install/") + QLatin1String(key));
  if (!v.isValid()) return;
  // An unquoted value with a comma reads back as a list; it was meant as one text.
  value = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
}

}  // namespace

QString InstallSettings::FilePath() {
  const QString path = qEnvironmentVariable(kEnvironmentVariable);
  return path.isEmpty() ? QString::fromLatin1(kDefaultPath) : path;
}

InstallSettings InstallSettings::Load() {
  InstallSettings s;
  const QSettings file(FilePath(), QSettings::IniFormat);
  if (file.status() != QSettings::NoError) return s;
  Take(file, "WebServerHost", s.webServerHost);
  Take(file, "FaqSiteHost", s.faqSiteHost);
  Take(file, "InfoSiteHost", s.infoSiteHost);
  Take(file, "AccountPassPhrase", s.accountPassPhrase);
  Take(file, "OpenVpnExecutable", s.openVpnExecutable);
  Take(file, "CaBundle", s.caBundle);
  Take(file, "BannerCodePage", s.bannerCodePage);
  return s;
}
