/*
 * Maps each dial error code to the Japanese sentence shown to the user. A code of the form
 * kDialErrorReasonBase plus a NetworkManager reason covers reasons 0 to 14, so
 * kDialErrorReasonBase + 10 names a refused login. The remaining cases are the backend's own codes
 * for missing PPP support, no NetworkManager, no entry, no base network, a refused request and an
 * unusable entry. Any other code gets an empty string.
 */
#include "platform/linux/NmDialErrors.h"

#include "platform/DialUp.h"

namespace platform::nm {

QString DialErrorText(std::uint32_t code) {
  // Each case is a constant sum, which keeps every reason's text beside its number. A new reason
  // needs a case of its own here, or it falls to the empty default.
  switch (code) {
    case kDialErrorReasonBase + kReasonUnknown:
      return QStringLiteral("不明な理由で VPN サーバーに接続できませんでした。");
    case kDialErrorReasonBase + kReasonNone:
      return QStringLiteral("VPN サーバーに接続できませんでした。");
    case kDialErrorReasonBase + kReasonUserDisconnected:
      return QStringLiteral("接続はユーザーによって切断されました。");
    case kDialErrorReasonBase + kReasonDeviceDisconnected:
      return QStringLiteral("ネットワーク接続が切断されたため、VPN 接続が終了しました。");
    case kDialErrorReasonBase + kReasonServiceStopped:
      return QStringLiteral("VPN サービスが予期せず停止しました。");
    case kDialErrorReasonBase + kReasonIpConfigInvalid:
      return QStringLiteral("VPN サーバーから受け取った IP 設定が正しくありません。");
    case kDialErrorReasonBase + kReasonConnectTimeout:
      return QStringLiteral("VPN サーバーが応答しません。接続がタイムアウトしました。");
    // The dial also reports this text when a no-secrets ending is judged to be a plugin too busy
    // to answer in time.
    case kDialErrorReasonBase + kReasonServiceStartTimeout:
      return QStringLiteral(
          "VPN サービスが時間内に応答しませんでした。しばらく待ってから、もう一度接続してください。");
    case kDialErrorReasonBase + kReasonServiceStartFailed:
      return QStringLiteral("VPN サービスを開始できませんでした。");
    case kDialErrorReasonBase + kReasonNoSecrets:
      return QStringLiteral("接続に必要なパスワードまたは事前共有キーがありません。");
    case kDialErrorReasonBase + kReasonLoginFailed:
      return QStringLiteral("ユーザー名またはパスワードが正しくありません。");
    case kDialErrorReasonBase + kReasonConnectionRemoved:
      return QStringLiteral("VPN 接続の設定が削除されました。");
    case kDialErrorReasonBase + kReasonDependencyFailed:
      return QStringLiteral("VPN 接続の基になるネットワーク接続に失敗しました。");
    case kDialErrorReasonBase + kReasonDeviceRealizeFailed:
      return QStringLiteral("VPN 接続用のネットワーク デバイスを作成できませんでした。");
    case kDialErrorReasonBase + kReasonDeviceRemoved:
      return QStringLiteral("VPN 接続用のネットワーク デバイスが取り外されました。");
    case kDialErrorNoPppSupport:
      return QStringLiteral(
          "このコンピューターには PPTP と L2TP の接続に必要な PPP 機能がありません。");
    case kDialErrorNoService:
      return QStringLiteral(
          "NetworkManager が実行されていないため、VPN に接続できません。");
    case kDialErrorNoEntry:
      return QStringLiteral("VPN 接続の設定が見つかりません。");
    case kDialErrorNoBaseNetwork:
      return QStringLiteral(
          "ネットワークに接続されていないため、VPN に接続できません。"
          "ネットワークの接続を確認してください。");
    case kDialErrorRefused:
      return QStringLiteral(
          "VPN 接続の要求が拒否されました。この操作を行う権限がない可能性があります。");
    case kDialErrorUnusableEntry:
      return QStringLiteral("VPN 接続の設定に誤りがあるため、接続できません。");
    // Unknown codes, including reason numbers above 14, get empty text.
    default:
      return {};
  }
}

}  // namespace platform::nm
