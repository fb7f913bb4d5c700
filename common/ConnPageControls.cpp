/*
 * Runs changes and reads of the connection page on its own thread, passing over windows that are
 * not connection pages.
 */
#include "common/ConnPageControls.h"

#include "res/Strings.h"

namespace {

template <typename Action>
bool OnPage(IMessageWindow* window, Action&& action) {
  auto* page = dynamic_cast<IConnPageControls*>(window);
  if (page == nullptr) return false;
  // Capturing by reference is sound here: the call returns only after the action has run.
  CallOnWindowThread(window, [&] { action(*page); });
  return true;
}

}  // namespace

void LockConnPage(IMessageWindow* window, bool locked) {
  OnPage(window, [locked](IConnPageControls& page) {
    using namespace pagecontrol;
    if (locked) {
      page.SetControlText(CONNECT_BUTTON, res::LoadString(res::IDS_DISCONNECT_BUTTON));
      for (const int id : {PROTOCOL, SERVER, USER_NAME, PASSWORD, SAVE_ACCOUNT, SERVICE})
        page.EnableControl(id, false);
    } else {
      for (const int id : {SERVICE, PROTOCOL, SERVER, USER_NAME, PASSWORD, SAVE_ACCOUNT})
        page.EnableControl(id, true);
      page.SetControlText(CONNECT_BUTTON, QStringLiteral("接続する"));
    }
  });
}

int ConnPageServiceSelection(IMessageWindow* window) {
  // Stays -1 when the window is null or is not a connection page.
  int selection = -1;
  OnPage(window, [&selection](IConnPageControls& page) { selection = page.ServiceSelection(); });
  return selection;
}
