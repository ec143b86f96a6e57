#include "service/HVCameraServiceExit.h"

#include <cstdio>
#include <cstdlib>

#include "platform/HVTemporaryFolders.h"

void hvServiceExitNow(int status) {
  // _Exit skips the exit handlers that would remove them.
  HVTemporaryFolders::removeAll();
  // Log records are written unbuffered; standard output may hold a program's text.
  std::fflush(nullptr);
  std::_Exit(status);
}
