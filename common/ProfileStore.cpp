#include "common/ProfileStore.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>
#include <optional>

#include "platform/XdgPaths.h"

namespace {

constexpr char kCompany[] = "ZORVALENT";
// The file holds a dozen short values; anything far larger is not ours and is left alone.
constexpr qint64 kMaxFileBytes = 1024 * 1024;
// How long a write waits for another writer (thread or process) to finish with the file.
constexpr int kLockWaitMs = 5000;

QString ProgramBaseName() {
  QString name = QCoreApplication::applicationName();
  if (name.isEmpty()) name = QStringLiteral("ZorvalentVPN");
  return name;
}

// The file is read and edited here line by line rather than through QSettings: QSettings keeps
// parsed files in a process-wide cache that it trusts while size and modification time are
// unchanged, so an edit made within one timestamp tick went unseen, and its rewrite of a file it
// half understood dropped lines while reporting failure. Here every read parses the bytes on
// disk, and a write replaces one line and keeps every other byte of the file as it was.
//
// Format: "[SETTINGS]" then KEY=VALUE lines. An integer is its decimal digits; a string is
// quoted, with \\ for a backslash and \uXXXX for every unit outside printable ASCII (and for the
// quote), so any sequence of UTF-16 units, lone surrogates and zero units included, comes back
// exactly and the file stays plain ASCII.

QByteArrayList SplitLines(const QByteArray& bytes) {
  QByteArrayList lines = bytes.split('\n');
  // A file ending in a line break yields one empty piece after it, which is not a line.
  if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
  return lines;
}

// The section a header line opens, or nothing for any other line.
std::optional<QByteArray> SectionOf(const QByteArray& line) {
  const QByteArray t = line.trimmed();
  if (t.size() < 2 || !t.startsWith('[') || !t.endsWith(']')) return std::nullopt;
  return t.mid(1, t.size() - 2).trimmed();
}

bool IsKeyLine(const QByteArray& line, const char* key) {
  const qsizetype eq = line.indexOf('=');
  return eq > 0 && line.left(eq).trimmed() == key;
}

// Index of the first line of `key` inside section `section`, or -1.
qsizetype FindKey(const QByteArrayList& lines, const char* section, const char* key) {
  bool inSection = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (const auto name = SectionOf(lines[i])) {
      inSection = *name == section;
      continue;
    }
    if (inSection && IsKeyLine(lines[i], key)) return i;
  }
  return -1;
}

std::optional<QByteArray> ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (file.size() > kMaxFileBytes) return std::nullopt;
  QByteArray bytes = file.read(kMaxFileBytes + 1);
  if (bytes.size() > kMaxFileBytes || file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

// The raw value of the key (the text after "=", surrounding blanks removed), or nothing.
std::optional<QByteArray> ReadValue(const char* section, const char* key) {
  const auto bytes = ReadFile(ProfileStore::FilePath());
  if (!bytes) return std::nullopt;
  const QByteArrayList lines = SplitLines(*bytes);
  const qsizetype at = FindKey(lines, section, key);
  if (at < 0) return std::nullopt;
  const QByteArray& line = lines[at];
  return line.mid(line.indexOf('=') + 1).trimmed();
}

QByteArray EncodeString(const QString& value) {
  QByteArray out;
  out.reserve(value.size() + 2);
  out += '"';
  for (const QChar c : value) {
    const char16_t u = c.unicode();
    if (u == u'\\') {
      out += "\\\\";
    } else if (u >= 0x20 && u < 0x7F && u != u'"') {
      out += static_cast<char>(u);
    } else {
      out += "\\u";
      out += QByteArray::number(static_cast<int>(u), 16).rightJustified(4, '0');
    }
  }
  out += '"';
  return out;
}

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

std::optional<QString> DecodeString(const QByteArray& raw) {
  if (raw.size() < 2 || !raw.startsWith('"') || !raw.endsWith('"')) return std::nullopt;
  // A hand-edited file may hold UTF-8 text between the quotes; bytes that are not UTF-8 make
  // the value unreadable rather than silently altered.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(QByteArrayView(raw).sliced(1, raw.size() - 2));
  if (decoder.hasError()) return std::nullopt;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == u'"') return std::nullopt;
    if (c != u'\\') {
      out += c;
      continue;
    }
    if (i + 1 < text.size() && text.at(i + 1) == u'\\') {
      out += c;
      ++i;
    } else if (i + 5 < text.size() && text.at(i + 1) == u'u') {
      int unit = 0;
      for (qsizetype k = i + 2; k < i + 6; ++k) {
        const int digit = HexDigit(text.at(k));
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + digit;
      }
      out += QChar(static_cast<char16_t>(unit));
      i += 5;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The folder and the file are private to the user; the file is created empty when missing so
// that the atomic replacement below inherits its mode.
bool PrepareFile(const QString& path) {
  const QFileInfo info(path);
  const QString folder = info.path();
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return false;
  if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
    return false;
  if (!info.exists()) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  }
  return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// Serialises the writers of this process; the lock file does the same between processes.
QMutex g_writeMutex;

bool WriteValue(const char* section, const char* key, const QByteArray& value) {
  const QString path = ProfileStore::FilePath();
  const QMutexLocker guard(&g_writeMutex);
  if (!PrepareFile(path)) return false;
  QLockFile lock(path + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockWaitMs)) return false;

  const auto bytes = ReadFile(path);
  if (!bytes) return false;
  QByteArrayList lines = SplitLines(*bytes);
  const QByteArray line = QByteArray(key) + '=' + value;
  const qsizetype at = FindKey(lines, section, key);
  if (at >= 0) {
    lines[at] = line;
  } else {
    // After the last non-blank line of the first such section, else in a new one at the end.
    qsizetype insertAt = -1;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (const auto name = SectionOf(lines[i])) {
        if (inSection) break;
        inSection = *name == section;
        if (inSection) insertAt = i + 1;
      } else if (inSection && !lines[i].trimmed().isEmpty()) {
        insertAt = i + 1;
      }
    }
    if (insertAt >= 0) {
      lines.insert(insertAt, line);
    } else {
      lines.append('[' + QByteArray(section) + ']');
      lines.append(line);
    }
  }

  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray text = lines.join('\n') + '\n';
  if (file.write(text) != text.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace

namespace ProfileStore {

QString FilePath() {
  return platform::ConfigHome() + QLatin1Char('/') + QLatin1String(kCompany) + QLatin1Char('/') +
         ProgramBaseName() + QStringLiteral(".ini");
}

int GetProfileInt(const char* section, const char* key, int defaultValue) {
  // Anything that is not a whole 32-bit decimal number (a string, "1,2", "2147483648") is the
  // default.
  const auto value = ReadValue(section, key);
  if (!value) return defaultValue;
  bool ok = false;
  const int number = value->toInt(&ok, 10);
  return ok ? number : defaultValue;
}

bool WriteProfileInt(const char* section, const char* key, int value) {
  return WriteValue(section, key, QByteArray::number(value));
}

QString GetProfileString(const char* section, const char* key, const QString& defaultValue) {
  const auto value = ReadValue(section, key);
  if (!value) return defaultValue;
  return DecodeString(*value).value_or(defaultValue);
}

bool WriteProfileString(const char* section, const char* key, const QString& value) {
  return WriteValue(section, key, EncodeString(value));
}

}  // namespace ProfileStore
