/*
 * Checks the typed account in a fixed order (user name present, password present, user-name form)
 * and maps the first problem found to its message-box text and caption.
 */
#include "pages/AccountCheck.h"

#include "res/Strings.h"

bool CheckUserName(int serviceIndex, const QString& userName) {
  // left(2) of a shorter name is the whole name, so a one-letter name never equals a two-letter
  // prefix.
  const QStringView prefix = QStringView(userName).left(2);
  switch (serviceIndex) {
    case service::PELTAS:
      return prefix == u"pt";
    case service::ZANKL:
      return (prefix == u"pt" || prefix == u"wm") &&
             (userName.contains(u"@pt.vpn") || userName.contains(u"@wm.vpn"));
    case service::ORMINA:
      return prefix == u"qz";
    default:
      return false;
  }
}

AccountProblem CheckAccount(int serviceIndex, const QString& userName, const QString& password) {
  if (userName.isEmpty()) return AccountProblem::EmptyUserName;
  if (password.isEmpty()) return AccountProblem::EmptyPassword;
  if (!CheckUserName(serviceIndex, userName)) return AccountProblem::BadUserName;
  return AccountProblem::None;
}

QString AccountProblemText(AccountProblem problem) {
  switch (problem) {
    case AccountProblem::EmptyUserName:
    case AccountProblem::EmptyPassword: return res::LoadString(res::IDS_ENTER_ACCOUNT);
    case AccountProblem::BadUserName: return res::LoadString(res::IDS_BAD_USER_NAME);
    case AccountProblem::None: break;
  }
  // None has no message, so an empty string comes back.
  return {};
}

QString AccountProblemCaption(AccountProblem problem) {
  switch (problem) {
    case AccountProblem::EmptyUserName:
    case AccountProblem::EmptyPassword: return res::LoadString(res::IDS_APP_TITLE);
    case AccountProblem::BadUserName: return res::LoadString(res::IDS_USER_NAME_CHECK);
    case AccountProblem::None: break;
  }
  return {};
}
