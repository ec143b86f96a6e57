/*
 * Returns each libgphoto2 handle through the call for its kind: contexts, cameras, lists and files
 * give up one reference, while abilities lists, port lists and widget trees are freed outright.
 */
#include "access/HVGPhotoHandles.h"

#include <gphoto2/gphoto2.h>

void HVGPhotoRelease::operator()(GPContext *context) const {
  gp_context_unref(context);
}
void HVGPhotoRelease::operator()(Camera *camera) const {
  gp_camera_unref(camera);
}
void HVGPhotoRelease::operator()(CameraList *list) const {
  gp_list_unref(list);
}
void HVGPhotoRelease::operator()(CameraAbilitiesList *list) const {
  gp_abilities_list_free(list);
}
void HVGPhotoRelease::operator()(GPPortInfoList *list) const {
  gp_port_info_list_free(list);
}
void HVGPhotoRelease::operator()(CameraFile *file) const {
  gp_file_unref(file);
}
void HVGPhotoRelease::operator()(CameraWidget *widget) const {
  gp_widget_free(widget);
}
