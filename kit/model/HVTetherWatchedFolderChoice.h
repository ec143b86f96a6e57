// The host application's choice between a camera and a watched folder as capture
// source, telling the user's own choice from one forced by a missing camera.
// A plain value; not thread-safe.
#pragma once

struct HVTetherWatchedFolderChoice {
  // No camera is available: the watched folder comes on; it counts as forced only
  // when the user had not chosen it already.
  void forceForNoCamera();
  // A camera was chosen: a forced watched folder goes off again, the user's stays.
  void cameraChosen();
  // The user's own choice, never forced.
  void userSet(bool useWatchedFolder);

  bool operator==(const HVTetherWatchedFolderChoice &) const = default;

  bool useWatchedFolder = false;  // the watched folder is the capture source
  bool forced = false;            // switched on because no camera was available, not by the user
};
