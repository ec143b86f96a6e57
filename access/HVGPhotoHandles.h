// Sole owners of libgphoto2's handles, as HVUniqueFD owns a descriptor: each gives
// its handle back with libgphoto2's own release function when the owner goes, on
// every path. Moving hands the handle on. A camera is only released (unref'd):
// ending its session (gp_camera_exit) stays the bridge's explicit step.
#pragma once

#include <cstdlib>
#include <memory>

typedef struct _GPContext GPContext;
typedef struct _Camera Camera;
typedef struct _CameraList CameraList;
typedef struct _CameraAbilitiesList CameraAbilitiesList;
typedef struct _GPPortInfoList GPPortInfoList;
typedef struct _CameraFile CameraFile;
typedef struct _CameraWidget CameraWidget;

struct HVGPhotoRelease {
  void operator()(GPContext *context) const;
  void operator()(Camera *camera) const;
  void operator()(CameraList *list) const;
  void operator()(CameraAbilitiesList *list) const;
  void operator()(GPPortInfoList *list) const;
  void operator()(CameraFile *file) const;
  // A widget tree: the root frees its children.
  void operator()(CameraWidget *widget) const;
};

using HVGPhotoContextHandle = std::unique_ptr<GPContext, HVGPhotoRelease>;
using HVGPhotoCameraHandle = std::unique_ptr<Camera, HVGPhotoRelease>;
using HVGPhotoListHandle = std::unique_ptr<CameraList, HVGPhotoRelease>;
using HVGPhotoAbilitiesListHandle = std::unique_ptr<CameraAbilitiesList, HVGPhotoRelease>;
using HVGPhotoPortInfoListHandle = std::unique_ptr<GPPortInfoList, HVGPhotoRelease>;
using HVGPhotoFileHandle = std::unique_ptr<CameraFile, HVGPhotoRelease>;
using HVGPhotoWidgetHandle = std::unique_ptr<CameraWidget, HVGPhotoRelease>;

// Memory that libgphoto2 allocated with malloc for its caller (storage lists,
// event data).
struct HVGPhotoFree {
  void operator()(void *memory) const { std::free(memory); }
};
template <class T>
using HVGPhotoMallocHandle = std::unique_ptr<T, HVGPhotoFree>;

// Fills a handle through libgphoto2's out-parameter, as in
//   gp_list_new(HVGPhotoOut(list))
// The handle takes what was written when the call returns.
template <class Handle>
class HVGPhotoOut {
 public:
  explicit HVGPhotoOut(Handle &handle) : handle_(handle) {}
  ~HVGPhotoOut() { handle_.reset(raw_); }
  HVGPhotoOut(const HVGPhotoOut &) = delete;
  HVGPhotoOut &operator=(const HVGPhotoOut &) = delete;
  operator typename Handle::pointer *() { return &raw_; }

 private:
  Handle &handle_;
  typename Handle::pointer raw_ = nullptr;
};
