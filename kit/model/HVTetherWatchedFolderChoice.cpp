/*
 * Updates the two flags together, so that after each method forced is true only while
 * useWatchedFolder is.
 */
#include "kit/model/HVTetherWatchedFolderChoice.h"

void HVTetherWatchedFolderChoice::forceForNoCamera() {
  // Must precede the next assignment.
  if (!useWatchedFolder) forced = true;
  useWatchedFolder = true;
}

void HVTetherWatchedFolderChoice::cameraChosen() {
  if (forced) {
    useWatchedFolder = false;
    forced = false;
  }
}

void HVTetherWatchedFolderChoice::userSet(bool use) {
  useWatchedFolder = use;
  forced = false;
}
