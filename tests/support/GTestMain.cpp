// The main of every GoogleTest executable: a QCoreApplication so that tests can run event
// loops, queued calls and worker threads.

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
