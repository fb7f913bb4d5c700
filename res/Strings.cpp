/*
 * Maps each string-table number to its fixed text through one switch. Every number outside the
 * enumeration, gaps such as 106 to 108 included, reaches the default and yields an empty QString.
 */
#include "res/Strings.h"

namespace res {

QString LoadString(unsigned id) {
  switch (id) {
    case IDS_ABOUTBOX: return QStringLiteral("&About Quennet...");
    case IDS_APP_TITLE: return QStringLiteral("ZORVALENT カルデナ");
    case IDS_CONFIRM_DISCONNECT: return QStringLiteral("VPN接続を終了しますか？");
    case IDS_DISCONNECT_BUTTON: return QStringLiteral("接続を切る");
    case IDS_DISCONNECTING: return QStringLiteral("接続終了処理中");
    case IDS_ENTER_ACCOUNT: return QStringLiteral("ユーザー名またはパスワードを入力してください。");
    case IDS_BAD_USER_NAME:
      // The three lines of this message are joined by \r\n pairs inside one literal.
      return QStringLiteral(
          "ユーザー名の入力に誤りがあります。\r\n"
          "ユーザー名はアルファベット2文字と数字の組み合わせになります。\r\n"
          "例）pt12345,qz123456,user@example.comなど");
    case IDS_USER_NAME_CHECK: return QStringLiteral("ユーザー名チェックエラー");
    default: return {};
  }
}

}  // namespace res
