#pragma once
// What the connection managers need of the windows besides their numbered messages: the
// connection page's inputs (which a manager locks while a connection exists) and message boxes
// owned by the main window. Both are called on the UI thread through a synchronous call that
// the manager's thread waits on (CallOnWindowThread); a worker thread never touches a widget.

#include <QString>

#include "common/MessageWindow.h"

// The connection page's controls the managers use, by their ids.
namespace pagecontrol {
inline constexpr int SERVER = 1023;
inline constexpr int PROTOCOL = 1024;
inline constexpr int SERVICE = 1025;
inline constexpr int PASSWORD = 1026;
inline constexpr int USER_NAME = 1027;
inline constexpr int CONNECT_BUTTON = 1028;
inline constexpr int SAVE_ACCOUNT = 1031;
}  // namespace pagecontrol

// Implemented by the connection page (next to its IMessageWindow); called on the UI thread.
class IConnPageControls {
 public:
  virtual ~IConnPageControls() = default;
  virtual void EnableControl(int id, bool enable) = 0;
  // The caption of the connect button.
  virtual void SetControlText(int id, const QString& text) = 0;
  // The index of the current service selection; -1 for none.
  virtual int ServiceSelection() = 0;
};

// Message boxes of a manager, with an OK button.
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // Shows `text` owned by `owner` (no owner when null) and returns once the user closed it.
  // Called on the manager's thread.
  virtual void ShowMessage(IMessageWindow* owner, const QString& text) = 0;
  // The same with the caption `caption` and a warning icon.
  virtual void ShowWarning(IMessageWindow* owner, const QString& caption, const QString& text) = 0;
};

// Locks the connection page `page` for a session (button "接続を切る", the six inputs disabled)
// or unlocks it (inputs enabled, button "接続する"). Nothing when `page` is null or not a
// connection page. Called from a manager's thread; the page changes on its own thread.
void LockConnPage(IMessageWindow* page, bool locked);
// The page's service selection, read on its thread; -1 when there is no page or none chosen.
int ConnPageServiceSelection(IMessageWindow* page);
