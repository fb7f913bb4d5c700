/*
 * Reads and writes the service's small key=value settings file, whose folder comes from an
 * environment variable or a fixed default. Read gives settings only for a file that opens and
 * stays within the size limit. Write refuses values holding line ends and replaces the file whole.
 */
#include "platform/linux/OpenVpnSettingsFile.h"

#include <QFile>
#include <QSaveFile>

namespace platform::settingsfile {

namespace {
constexpr qint64 kFileLimit = 64 << 10;  // settings file size limit: 64 KiB
}

QString Folder() {
  const QString folder = qEnvironmentVariable(kFolderVariable);
  // An empty variable counts as unset and gives the default folder.
  return folder.isEmpty() ? QString::fromLatin1(kDefaultFolder) : folder;
}

QString PathIn(const QString& folder) { return folder + QLatin1Char('/') + QLatin1String(kFileName); }

std::optional<OpenVpnServiceSettings> Read(const QString& path) {
  QFile file(path);
  // A file that cannot be opened or is over the limit gives nothing, never partial settings, so
  // the single read below then covers the whole file.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kFileLimit) return std::nullopt;
  OpenVpnServiceSettings settings;
  for (QByteArray line : file.read(kFileLimit).split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype eq = line.indexOf('=');
    // eq is -1 for a line without "=" (such as the heading comment) and 0 for "=x"; both are
    // skipped.
    if (eq <= 0) continue;
    const QByteArray key = line.left(eq).trimmed();
    // Only the key is trimmed; the value keeps its spaces. Unknown keys are ignored, and a
    // repeated key keeps its last value.
    const QString value = QString::fromUtf8(line.mid(eq + 1));
    if (key == "config_dir") settings.configDir = value;
    else if (key == "config_ext") settings.configExt = value;
    else if (key == "log_dir") settings.logDir = value;
  }
  return settings;
}

bool Write(const QString& path, const OpenVpnServiceSettings& settings) {
  // A line end inside a value would make a fourth line that a reader takes for a setting.
  for (const QString* value : {&settings.configDir, &settings.configExt, &settings.logDir})
    if (value->contains(QLatin1Char('\n')) || value->contains(QLatin1Char('\r'))) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  QByteArray text = "# The OpenVPN service of ZorvalentVPN: where its profiles and logs are.\n";
  text += "config_dir=" + settings.configDir.toUtf8() + '\n';
  text += "config_ext=" + settings.configExt.toUtf8() + '\n';
  text += "log_dir=" + settings.logDir.toUtf8() + '\n';
  file.write(text);
  // commit puts the finished temporary file in place of path; on false the old file is left as it
  // was.
  return file.commit();
}

}  // namespace platform::settingsfile
