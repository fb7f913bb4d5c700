#include "common/InstallSettings.h"

#include <QByteArrayList>
#include <QFile>

namespace {

constexpr char kEnvironmentVariable[] = "ZORVALENT_VPN_INSTALL_CONF";
constexpr char kDefaultPath[] = "/etc/zorvalent-vpn/install.conf";
constexpr char kGroup[] = "install";
// An installation file is a handful of lines; a larger one is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;

// The file is read line by line rather than through QSettings, whose INI syntax would change
// what an administrator wrote: "ab, cd" came back as "ab,cd", everything after a ";" was cut
// off and backslashes were taken as escapes, any of which silently alters a pass phrase. Here a
// value is the text after "=", blanks around it removed; double quotes around the whole value
// are removed too, so that a value can keep blanks at its ends.
class InstallFile {
 public:
  explicit InstallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return;
    bool inGroup = false;
    for (QByteArray line : file.read(kMaxFileBytes).split('\n')) {
      line = line.trimmed();
      if (line.startsWith('[') && line.endsWith(']')) {
        inGroup = line.mid(1, line.size() - 2).trimmed() == kGroup;
        continue;
      }
      const qsizetype eq = line.indexOf('=');
      if (!inGroup || eq <= 0) continue;
      m_entries.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
  }

  // Sets `value` to the first entry for `key`; keeps it when there is none.
  void Take(const char* key, QString& value) const {
    for (const auto& [name, raw] : m_entries) {
      if (name != key) continue;
      const bool quoted = raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"');
      value = QString::fromUtf8(quoted ? raw.mid(1, raw.size() - 2) : raw);
      return;
    }
  }

 private:
  QList<std::pair<QByteArray, QByteArray>> m_entries;
};

}  // namespace

QString InstallSettings::FilePath() {
  const QString path = qEnvironmentVariable(kEnvironmentVariable);
  return path.isEmpty() ? QString::fromLatin1(kDefaultPath) : path;
}

InstallSettings InstallSettings::Load() {
  InstallSettings s;
  const InstallFile file(FilePath());
  file.Take("WebServerHost", s.webServerHost);
  file.Take("FaqSiteHost", s.faqSiteHost);
  file.Take("InfoSiteHost", s.infoSiteHost);
  file.Take("AccountPassPhrase", s.accountPassPhrase);
  file.Take("OpenVpnExecutable", s.openVpnExecutable);
  file.Take("CaBundle", s.caBundle);
  file.Take("IkeCaCertificate", s.ikeCaCertificate);
  file.Take("BannerCodePage", s.bannerCodePage);
  return s;
}
