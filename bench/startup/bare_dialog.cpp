// The floor for start-up measurements: a bare Qt dialog of the same size and kind as the main
// window, built with the same flags, that does nothing else.

#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("bare dialog"));
  dialog.setFixedSize(660, 460);
  QLabel label(QStringLiteral("未接続"), &dialog);
  label.setGeometry(534, 14, 120, 16);
  dialog.show();
  return app.exec();
}
