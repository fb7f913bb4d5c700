#pragma once
// How GoogleTest shows Qt values in failure messages: texts as UTF-8 with every unit that
// would not show (controls, surrogates, non-characters) as \uXXXX.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"';
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7F && u != u'\\' && u != u'"') {
      *os << static_cast<char>(u);
    } else if (u >= 0xA0 && !c.isSurrogate() && !c.isNonCharacter()) {
      *os << QString(c).toStdString();
    } else {
      static const char kHex[] = "0123456789abcdef";
      *os << "\\u" << kHex[(u >> 12) & 15] << kHex[(u >> 8) & 15] << kHex[(u >> 4) & 15]
          << kHex[u & 15];
    }
  }
  *os << "\" (" << s.size() << " units)";
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{';
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i > 0) *os << ", ";
    PrintTo(list.at(i), os);
  }
  *os << '}';
}

inline void PrintTo(const QByteArray& b, std::ostream* os) {
  *os << "bytes \"" << b.toPercentEncoding(" /:=[];,\"").constData() << "\"";
}
