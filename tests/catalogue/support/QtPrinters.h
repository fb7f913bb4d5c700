/*
 * GoogleTest calls these PrintTo overloads to show QString, QStringList and QByteArray values in
 * failure messages, with strings printed as UTF-8 in quotes.
 */
#pragma once
// Readable Qt values in GoogleTest failure messages.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '{';
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i > 0) *out << ", ";
    PrintTo(list.at(i), out);
  }
  *out << '}';
}

// The full size comes first, then at most the first 80 bytes, so a large body stays readable.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
  *out << bytes.size() << " bytes \"" << bytes.left(80).toStdString() << '"';
}
