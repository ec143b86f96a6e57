#include "service/HVCameraServiceExit.h"

#include <cstdio>
#include <cstdlib>

void hvServiceExitNow(int status) {
  // Log records are written unbuffered; standard output may hold a program's text.
  std::fflush(nullptr);
  std::_Exit(status);
}
