/*
 * Turns each argument, in order, into an entry of m_listParams through ParseParam.
 */
#include "app/QuennetCmdLine.h"

#include <QFile>

void CQuennetCmdLine::ParseParam(const QString& parameter) {
  // The list is never cleared, so a second Parse appends and none of its arguments counts as
  // first.
  const bool optionSlot = m_listParams.isEmpty();
  if (parameter.startsWith(QLatin1Char('-')) ||
      (optionSlot && parameter.startsWith(QLatin1Char('/'))))
    m_listParams.append(parameter.mid(1));
  else
    m_listParams.append(parameter);
}

void CQuennetCmdLine::Parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) ParseParam(QFile::decodeName(argv[i]));
}

void CQuennetCmdLine::Parse(const QStringList& arguments) {
  for (const QString& a : arguments) ParseParam(a);
}
