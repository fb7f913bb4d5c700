#pragma once
// A button that is only a picture: the main window's page buttons and its banner. It takes the
// keyboard focus like any button (Tab, then Space), draws a focus frame over the picture while
// it has the focus, and carries an accessible name since the picture's text is not readable.

#include <QAbstractButton>
#include <QPixmap>

class PictureButton : public QAbstractButton {
 public:
  explicit PictureButton(QWidget* parent = nullptr);

  // A null picture leaves the button's area showing what lies behind it.
  void SetPicture(const QPixmap& picture);
  const QPixmap& Picture() const { return m_picture; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_picture;
};
