/*
 * Keeps a per-user autostart desktop entry named after m_name. SetEntry writes the entry
 * atomically, with the program path turned into a quoted Exec value. EntryProgram reads back the
 * first Exec= line and undoes that quoting. RemoveEntry deletes the file. EntryProgram returns a
 * path only when the Exec value has the form ExecValue makes.
 */
#include "platform/linux/XdgAutostart.h"

#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

QString XdgAutostart::EntryPath() const {
  return platform::ConfigHome() + QStringLiteral("/autostart/") + m_name + QStringLiteral(".desktop");
}

QString XdgAutostart::ExecValue(const QString& path) {
  // Inside a quoted Exec argument, " ` $ and \ take a backslash; a literal % is written %%.
  QString quoted = QStringLiteral("\"");
  // Example: /x$y becomes "/x\$y" here. The second pass below doubles the backslash, giving
  // "/x\\$y".
  for (const QChar c : path) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
    quoted += c;
  }
  quoted += QLatin1Char('"');
  // The whole value is a desktop-entry string, whose own escapes come on top.
  QString value;
  for (const QChar c : quoted) {
    if (c == QLatin1Char('\\')) value += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n')) value += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t')) value += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r')) value += QStringLiteral("\\r");
    else value += c;
  }
  return value;
}

QString XdgAutostart::ProgramFromExecValue(const QString& value) {
  QString quoted;
  // This pass undoes the desktop-entry string escapes, including \s for a space. A backslash as
  // the last character is kept as it is.
  for (qsizetype i = 0; i < value.size(); ++i) {
    QChar c = value.at(i);
    if (c == QLatin1Char('\\') && i + 1 < value.size()) {
      const QChar n = value.at(++i);
      c = n == QLatin1Char('n')   ? QChar(u'\n')
          : n == QLatin1Char('t') ? QChar(u'\t')
          : n == QLatin1Char('r') ? QChar(u'\r')
          : n == QLatin1Char('s') ? QChar(u' ')
                                  : n;
    }
    quoted += c;
  }
  if (quoted.size() < 2 || !quoted.startsWith(QLatin1Char('"')) || !quoted.endsWith(QLatin1Char('"')))
    return {};
  QString path;
  // This loop walks between the outer quotes. The i + 2 bound keeps an escape from taking the
  // closing quote, so "/x\\$y" yields /x$y.
  for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
    const QChar c = quoted.at(i);
    if (c == QLatin1Char('\\') && i + 2 < quoted.size()) {
      path += quoted.at(++i);
    } else if (c == QLatin1Char('%') && i + 2 < quoted.size() && quoted.at(i + 1) == QLatin1Char('%')) {
      path += c;
      ++i;
    } else if (c == QLatin1Char('"')) {
      return {};  // a second argument: not ours
    } else {
      path += c;
    }
  }
  return path;
}

bool XdgAutostart::SetEntry(const QString& programPath) {
  const QString path = EntryPath();
  // The autostart folder may not exist yet. If it cannot be created, the write fails.
  if (!QDir().mkpath(QFileInfo(path).path())) return false;
  // QSaveFile replaces the entry only on commit, so a failed write leaves any earlier entry whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QTextStream out(&file);
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << m_name << "\n"
      << "Exec=" << ExecValue(programPath) << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  out.flush();
  return out.status() == QTextStream::Ok && file.commit();
}

bool XdgAutostart::RemoveEntry() {
  QFile file(EntryPath());
  // A missing entry counts as removed.
  return !file.exists() || file.remove();
}

QString XdgAutostart::EntryProgram() const {
  QFile file(EntryPath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QTextStream in(&file);
  QString line;
  // Only the first Exec= line counts. A file without one gives an empty path.
  while (in.readLineInto(&line)) {
    if (line.startsWith(QStringLiteral("Exec="))) return ProgramFromExecValue(line.mid(5));
  }
  return {};
}
