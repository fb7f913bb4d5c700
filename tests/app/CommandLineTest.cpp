// How the command line decides the mode.

#include <gtest/gtest.h>

#include "app/QuennetCmdLine.h"

namespace {

// One row per command line: the arguments handed to Parse, the list Parse must leave in
// m_listParams, and whether that list means set-up mode.
struct Case {
  QStringList arguments;
  QStringList params;
  bool setupMode;
};

// The rows show that one leading '-' is removed from every argument, but a leading '/' only from
// the first. "--a" loses a single dash. Set-up mode needs a first parameter of exactly lowercase
// "a", and a bare "a" counts too.
TEST(CommandLine, OptionPrefixIsRemovedAndOnlyExactlyAIsSetupMode) {
  const Case cases[] = {
      {{QStringLiteral("-a"), QStringLiteral("/home/u/.local/share")},
       {QStringLiteral("a"), QStringLiteral("/home/u/.local/share")}, true},  // path kept whole
      {{QStringLiteral("/a"), QStringLiteral("/x")}, {QStringLiteral("a"), QStringLiteral("/x")}, true},
      {{QStringLiteral("-a"), QStringLiteral("-x")}, {QStringLiteral("a"), QStringLiteral("x")}, true},
      {{QStringLiteral("/A")}, {QStringLiteral("A")}, false},
      {{QStringLiteral("/home/u/file")}, {QStringLiteral("home/u/file")}, false},
      {{QStringLiteral("-a")}, {QStringLiteral("a")}, true},
      {{QStringLiteral("-A")}, {QStringLiteral("A")}, false},
      {{QStringLiteral("-ab")}, {QStringLiteral("ab")}, false},
      {{QStringLiteral("--a")}, {QStringLiteral("-a")}, false},
      {{QStringLiteral("a")}, {QStringLiteral("a")}, true},
      {{QStringLiteral("file.txt"), QStringLiteral("-a")},
       {QStringLiteral("file.txt"), QStringLiteral("a")}, false},
      {{}, {}, false},
      {{QString()}, {QString()}, false},
  };
  for (const Case& c : cases) {
    CQuennetCmdLine cmdLine;
    cmdLine.Parse(c.arguments);
    EXPECT_EQ(cmdLine.m_listParams, c.params) << c.arguments.join(QLatin1Char(' ')).toStdString();
    // For an empty list, value(0) gives an empty QString, so an empty command line compares false
    // here.
    EXPECT_EQ(cmdLine.m_listParams.value(0) == QLatin1String("a"), c.setupMode)
        << c.arguments.join(QLatin1Char(' ')).toStdString();
  }
}

}  // namespace
