// The account checks of the connection page: user-name rules, their order, their messages.

#include "pages/AccountCheck.h"

#include <gtest/gtest.h>

#include "tests/support/QtPrinters.h"

namespace {

// Each row is a service index, a user name and whether CheckUserName accepts it. Indices outside
// the three named services (3, -1, 100) fail every time, even with a name that another service
// accepts.
TEST(CheckUserName, FollowsEachServicesRule) {
  const struct {
    int service;
    const char* name;
    bool passes;
  } cases[] = {
      {service::PELTAS, "pt12345", true},
      {service::PELTAS, "pt", true},
      {service::PELTAS, "ptあ", true},  // only the first two characters count
      {service::PELTAS, "PT12345", false},
      {service::PELTAS, "Pt12345", false},
      {service::PELTAS, "p", false},
      {service::PELTAS, "", false},
      {service::PELTAS, " pt12345", false},  // not trimmed
      {service::PELTAS, "qz123456", false},
      {service::ZANKL, "pt1@pt.vpn", true},
      {service::ZANKL, "wm9@wm.vpn", true},
      {service::ZANKL, "pt1@wm.vpn", true},     // prefix and suffix need not match
      {service::ZANKL, "wmx@pt.vpnabc", true},  // text after the suffix is allowed
      {service::ZANKL, "ptx@pt.vpn@wm.vpn", true},
      {service::ZANKL, "pt123", false},
      {service::ZANKL, "ab@pt.vpn", false},
      {service::ZANKL, "@pt.vpn", false},
      {service::ZANKL, "p@pt.vpn", false},
      {service::ZANKL, "PT1@pt.vpn", false},
      {service::ZANKL, "pt1@PT.VPN", false},
      {service::ZANKL, "pt1@pt.vp", false},
      {service::ZANKL, "pt1pt.vpn", false},
      {service::ZANKL, "wm", false},
      {service::ORMINA, "qz123456", true},
      {service::ORMINA, "qz", true},
      {service::ORMINA, "ab123456", false},
      {service::ORMINA, "QZ123456", false},
      {service::ORMINA, "q", false},
      {service::ORMINA, "pt12345", false},
      {3, "pt12345", false},
      {3, "qz123456", false},
      {-1, "pt12345", false},
      {-1, "pt1@pt.vpn", false},
      {100, "qz1", false},
  };
  // The service and name are printed only when a row fails, so the failing row can be found in the
  // table.
  for (const auto& c : cases)
    EXPECT_EQ(CheckUserName(c.service, QString::fromUtf8(c.name)), c.passes)
        << "service " << c.service << ", \"" << c.name << '"';
}

// The rows give inputs that break several rules at once. An empty user name wins over an empty
// password and over an unknown service. An empty password wins over a name the rule rejects.
// Together they show the order in which CheckAccount tests.
TEST(CheckAccount, StopsAtTheFirstProblemInItsOrder) {
  const struct {
    int service;
    const char* user;
    const char* password;
    // Each row expects a single problem: the first one found.
    AccountProblem problem;
  } cases[] = {
      {service::PELTAS, "", "", AccountProblem::EmptyUserName},
      {service::PELTAS, "", "secret", AccountProblem::EmptyUserName},
      {-1, "", "", AccountProblem::EmptyUserName},  // before the user-name rule
      {service::PELTAS, "pt12345", "", AccountProblem::EmptyPassword},
      {service::PELTAS, "bad", "", AccountProblem::EmptyPassword},  // before the rule too
      {service::PELTAS, "bad", "secret", AccountProblem::BadUserName},
      {3, "pt12345", "secret", AccountProblem::BadUserName},
      {-1, "pt12345", "secret", AccountProblem::BadUserName},
      {service::PELTAS, "pt12345", "secret", AccountProblem::None},
      {service::PELTAS, "pt12345", " ", AccountProblem::None},  // a blank is a password
      {service::ZANKL, "wm1@pt.vpn", "x", AccountProblem::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckAccount(c.service, QString::fromUtf8(c.user), QString::fromUtf8(c.password)),
              c.problem)
        << "service " << c.service << ", \"" << c.user << "\", \"" << c.password << '"';
}

// Both empty-field problems share one text and use the program's title as caption. The bad-name
// problem has its own caption and a text with CR LF line breaks.
TEST(CheckAccount, EachProblemHasItsTextAndCaption) {
  const QString enter = QStringLiteral("ユーザー名またはパスワードを入力してください。");
  const QString title = QStringLiteral("ZORVALENT カルデナ");
  // Both values are looped over because they must give identical text and caption.
  for (const AccountProblem p : {AccountProblem::EmptyUserName, AccountProblem::EmptyPassword}) {
    EXPECT_EQ(AccountProblemText(p), enter);
    EXPECT_EQ(AccountProblemCaption(p), title);
  }
  EXPECT_EQ(AccountProblemText(AccountProblem::BadUserName),
            QStringLiteral("ユーザー名の入力に誤りがあります。\r\n"
                           "ユーザー名はアルファベット2文字と数字の組み合わせになります。\r\n"
                           "例）pt12345,qz123456,user@example.comなど"));
  EXPECT_EQ(AccountProblemCaption(AccountProblem::BadUserName),
            QStringLiteral("ユーザー名チェックエラー"));
  // None has neither text nor caption; both compare equal to an empty QString.
  EXPECT_EQ(AccountProblemText(AccountProblem::None), QString());
  EXPECT_EQ(AccountProblemCaption(AccountProblem::None), QString());
}

}  // namespace
