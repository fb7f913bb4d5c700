#pragma once
// The checks on the account typed into the connection page.

#include <QString>

// Service positions in the connection page's service list.
namespace service {
inline constexpr int PELTAS = 0;  // ペルタス
inline constexpr int ZANKL = 1;   // ザンクル
inline constexpr int ORMINA = 2;  // オルミナ
}  // namespace service

// True when the user name has the form the service hands out: ペルタス "pt…", ザンクル "pt…" or
// "wm…" with "@pt.vpn" or "@wm.vpn" anywhere, オルミナ "qz…". Exact and case-sensitive; any
// other index (or -1, nothing selected) never passes.
bool CheckUserName(int serviceIndex, const QString& userName);

// Where the account check stopped, in the order it checks.
enum class AccountProblem {
  None,
  EmptyUserName,  // message 109, caption 102; focus and selection to the user-name box
  EmptyPassword,  // message 109, caption 102; focus and selection to the password box
  BadUserName,    // message 113, caption 114; focus and selection to the user-name box
};

AccountProblem CheckAccount(int serviceIndex, const QString& userName, const QString& password);

// The message box text and caption for a problem (both empty for None).
QString AccountProblemText(AccountProblem problem);
QString AccountProblemCaption(AccountProblem problem);
