/*
 * Draws a clickable, focusable picture. SetPicture stores the pixmap and schedules a repaint.
 * sizeHint reports the picture's device-independent size, or 170 x 90 without one. paintEvent
 * draws the picture centred, then a style focus frame inset by 2 pixels while the button has the
 * focus.
 */
#include "ui/PictureButton.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void PictureButton::SetPicture(const QPixmap& picture) {
  m_picture = picture;
  update();
}

QSize PictureButton::sizeHint() const {
  return m_picture.isNull() ? QSize(170, 90) : m_picture.deviceIndependentSize().toSize();
}

void PictureButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  if (!m_picture.isNull()) {
    // A picture of another size (a downloaded banner) is fitted into the area, centred, with
    // its proportions kept.
    QSizeF size = m_picture.deviceIndependentSize();
    // Only a larger picture is scaled down; a smaller one keeps its own size and is never
    // enlarged. A 340 x 90 picture in a 170 x 71 button becomes 170 x 45 and is drawn 13 pixels
    // from the top.
    if (size.width() > width() || size.height() > height())
      size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, m_picture, QRectF(m_picture.rect()));
  }
  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(2, 2, -2, -2);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
  }
}
