/*
 * Passes the arguments to applicationMain and exits with its result.
 */
#include "platform/runtime/application.h"

int main(int argc, char** argv) {
  return platform::applicationMain(argc, argv);
}
