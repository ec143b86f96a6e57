// The pure conversions of libgphoto2 records into the bridge's result dictionaries
// (keys listed in access/HVGPhotoBridge.h). They make no camera call and keep no
// state: safe from any thread, and testable on records and widget trees built with
// libgphoto2's own API. Only access/ includes this header (it names libgphoto2 types).
#pragma once

#include <gphoto2/gphoto2.h>

#include <vector>

#include "access/HVBridgeDictionary.h"

namespace HVGPhotoConversions {

// The 12-key abilities dictionary of one model.
HVBridgeDictionary abilities(const CameraAbilities &abilities);
// The widget entries of a tree, depth-first: windows and sections contribute their
// children (a child that cannot be read is skipped), every other widget one entry.
std::vector<HVBridgeDictionary> flattenWidget(CameraWidget *widget);
// The dictionary of one camera event; data as libgphoto2 hands it out (a text for
// an unknown event, a CameraFilePath for file and folder events).
// libgphoto2 passes a camera's StoreFull (PTP 0x400A) on as an unknown event: such
// an event gets the type "store_full" (its text kept).
HVBridgeDictionary event(int type, const void *data);
// Whether an event is the camera's StoreFull.
bool isStoreFull(int type, const void *data);
// One storage record, with the keys its presence bits allow.
HVBridgeDictionary storage(const CameraStorageInformation &storage);
// "size" and "mtime" of a file, when libgphoto2 marks them present.
HVBridgeDictionary fileInfo(const CameraFileInfo &info);
// A float written as "%g" does (six significant digits), in any locale.
std::string shortDecimal(double value);

}  // namespace HVGPhotoConversions
