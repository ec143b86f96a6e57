// HalvoCameraService_gphoto2: the camera service program.
#include "service/HVCameraServiceMain.h"

int main(int argc, char **argv) {
  return hvCameraServiceProgram(argc, argv);
}
