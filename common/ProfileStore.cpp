#include "common/ProfileStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QtEndian>

namespace {

constexpr char kCompany[] = "ZORVALENT";

QString ConfigHome() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
  return QDir::homePath() + QStringLiteral("/.config");
}

QString ProgramBaseName() {
  QString name = QCoreApplication::applicationName();
  if (name.isEmpty()) name = QStringLiteral("ZorvalentVPN");
  return name;
}

QString Key(const char* section, const char* key) {
  return QString::fromLatin1(section) + QLatin1Char('/') + QString::fromLatin1(key);
}

// Creates the folder and the file, both private to the user, before QSettings writes; QSettings
// keeps the permissions of an existing file when it replaces it.
bool PrepareFile(const QString& path) {
  const QFileInfo info(path);
  QDir dir = info.dir();
  if (!dir.exists() && !QDir().mkpath(dir.path())) return false;
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  if (!info.exists()) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  }
  return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

bool Write(const char* section, const char* key, const QVariant& value) {
  const QString path = ProfileStore::FilePath();
  if (!PrepareFile(path)) return false;
  QSettings store(path, QSettings::IniFormat);
  // A file QSettings cannot parse is left as it is rather than rewritten from what little it
  // understood of it: the write fails and the other values survive for a person to mend.
  if (store.status() != QSettings::NoError) return false;
  store.setValue(Key(section, key), value);
  store.sync();
  return store.status() == QSettings::NoError;
}

QVariant Read(const char* section, const char* key) {
  const QString path = ProfileStore::FilePath();
  if (!QFileInfo::exists(path)) return {};
  QSettings store(path, QSettings::IniFormat);
  if (store.status() != QSettings::NoError) return {};
  return store.value(Key(section, key));
}

}  // namespace

namespace ProfileStore {

QString FilePath() {
  return ConfigHome() + QLatin1Char('/') + QLatin1String(kCompany) + QLatin1Char('/') +
         ProgramBaseName() + QStringLiteral(".ini");
}

int GetProfileInt(const char* section, const char* key, int defaultValue) {
  const QVariant value = Read(section, key);
  // INI values come back as text: anything that is not a whole 32-bit number is the default.
  if (value.typeId() != QMetaType::QString) return defaultValue;
  bool ok = false;
  const int number = value.toString().trimmed().toInt(&ok, 10);
  return ok ? number : defaultValue;
}

bool WriteProfileInt(const char* section, const char* key, int value) {
  return Write(section, key, QString::number(value));
}

// Strings are kept as the raw UTF-16LE bytes of their units: QSettings would replace a lone
// surrogate in a QString with U+FFFD, and the protected account texts are arbitrary units.
QString GetProfileString(const char* section, const char* key, const QString& defaultValue) {
  const QVariant value = Read(section, key);
  if (value.typeId() != QMetaType::QByteArray) return defaultValue;
  const QByteArray bytes = value.toByteArray();
  if (bytes.size() % 2 != 0) return defaultValue;
  QString text(bytes.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i)
    text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
  return text;
}

bool WriteProfileString(const char* section, const char* key, const QString& value) {
  QByteArray bytes(value.size() * 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < value.size(); ++i)
    qToLittleEndian<quint16>(value.at(i).unicode(), bytes.data() + 2 * i);
  return Write(section, key, bytes);
}

}  // namespace ProfileStore
