#pragma once
// The command line as a list of parameters, one leading '-' or '/' removed from each, so that
// "-a" and "/a" both read "a". Nothing else is interpreted here.

#include <QString>
#include <QStringList>

class CQuennetCmdLine {
 public:
  void ParseParam(const QString& parameter);
  // Every argument after the program name.
  void Parse(int argc, char** argv);
  void Parse(const QStringList& arguments);

  QStringList m_listParams;
};
