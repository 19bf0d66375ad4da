// The child widget (or action) of a window by object name and type; a name
// the form does not have ends the test program at once, naming it.
#pragma once
#include <QObject>
#include <QString>

namespace vexa_test {

template <typename T>
T *child(QObject *parent, const char *name) {
  T *c = parent->findChild<T *>(QString::fromLatin1(name));
  if (!c) qFatal("no %s", name);
  return c;
}

}  // namespace vexa_test
