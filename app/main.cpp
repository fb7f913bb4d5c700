/*
 * Hands the process to CQuennetApp, whose Run result becomes the exit code.
 */
#include "app/QuennetApp.h"

int main(int argc, char** argv) {
  CQuennetApp app;
  return app.Run(argc, argv);
}
