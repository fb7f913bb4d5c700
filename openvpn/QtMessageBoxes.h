#pragma once
// The OpenVPN manager's message boxes as real QMessageBoxes, shown on the UI thread while the
// manager's thread waits; caption the program's title, an OK button.

#include <QString>

#include "common/ConnPageControls.h"

// Shows real message boxes on the UI thread.
class QtMessageBoxes : public IMessageBoxes {
 public:
  void ShowMessage(IMessageWindow* owner, const QString& text) override;
};
