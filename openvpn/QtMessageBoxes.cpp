/*
 * Shows modal message boxes on the thread that owns the owner's window object, or the application
 * object's thread when there is no owner.
 */
#include "openvpn/QtMessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include "res/Strings.h"

namespace {

void Show(IMessageWindow* owner, QMessageBox::Icon icon, const QString& caption,
          const QString& text) {
  QObject* target = owner != nullptr ? owner->WindowObject() : QCoreApplication::instance();
  // With no owner and no application object there is nowhere to show the box, so nothing is shown.
  if (target == nullptr) return;
  CallOnObjectThread(target, [owner, icon, &caption, &text] {
    // Only a widget can parent the box; a window object that is not a widget leaves the box
    // without a parent.
    QWidget* parent = owner != nullptr ? qobject_cast<QWidget*>(owner->WindowObject()) : nullptr;
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
  });
}

}  // namespace

void QtMessageBoxes::ShowMessage(IMessageWindow* owner, const QString& text) {
  Show(owner, QMessageBox::NoIcon, res::LoadString(res::IDS_APP_TITLE), text);
}

void QtMessageBoxes::ShowWarning(IMessageWindow* owner, const QString& caption,
                                 const QString& text) {
  Show(owner, QMessageBox::Warning, caption, text);
}
