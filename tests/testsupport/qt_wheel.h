#pragma once
// One wheel notch as the operator's wheel delivers it. Header only: just the
// tests with Qt include it.
#include <QApplication>
#include <QPoint>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>

namespace testsupport {

// Notches up (down where negative) at the middle of body, sent to the widget
// under that point as a spontaneous event, as the window system's would be.
inline void turn_wheel_by(QWidget *body, int notches) {
  const QPoint at = body->rect().center();
  QWidget *under = body->childAt(at) ? body->childAt(at) : body;
  const QPoint local = under->mapFrom(body, at);
  QWheelEvent e(local, under->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&e);
  QApplication::instance()->notify(under, &e);
}

// One notch up.
inline void turn_wheel(QWidget *body) { turn_wheel_by(body, 1); }

}  // namespace testsupport
