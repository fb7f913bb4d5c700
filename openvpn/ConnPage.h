#pragma once
// What the OpenVPN manager needs of the windows besides their numbered messages: the
// connection page's inputs (which it locks while a connection exists) and message boxes owned
// by the main window. Both are called on the UI thread through a synchronous call that the
// manager's thread waits on; a worker thread never touches a widget itself.

#include <QString>
#include <functional>

#include "common/MessageWindow.h"

// The connection page's controls the manager uses, by their ids.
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

// Message boxes of the manager, with the system's default caption and an OK button.
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // Shows `text` owned by `owner` (no owner when null) and returns once the user closed it.
  // Called on the manager's thread.
  virtual void ShowMessage(IMessageWindow* owner, const QString& text) = 0;
};

// Shows real message boxes on the UI thread.
class QtMessageBoxes : public IMessageBoxes {
 public:
  void ShowMessage(IMessageWindow* owner, const QString& text) override;
};

// Runs `call` on the window's thread and returns when it has run: directly when already there.
void CallOnWindowThread(IMessageWindow* window, const std::function<void()>& call);
