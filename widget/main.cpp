// HalvoActivities: the widget extension program. The system starts it in a process
// of its own and ends it with SIGTERM; it keeps no state and persists nothing.
#include "platform/HVWidgetKit.h"
#include "widget/HalvoActivitiesBundle.h"

namespace {

int runBundle() {
  return hvWidgetBundleMain<HalvoActivitiesBundle>(kHalvoActivitiesBundleName);
}

}  // namespace

int main(int argc, char **argv) {
  return hvExtensionMain(argc, argv, runBundle);
}
