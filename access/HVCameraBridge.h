// The operations a camera driver asks of its bridge to libgphoto2: the open camera,
// its files, settings, events and previews. HVGPhotoBridge is the one real
// implementation; the driver holds its bridge through this interface so that its
// tests can play camera answers that no simulated camera gives.
//
// Conventions of every implementation: no member throws; a failure answers nothing,
// false or a negative number and fills the optional error (domain
// "HVGPhotoErrorDomain", a libgphoto2 result as its code). The result dictionaries
// carry the keys listed in HVGPhotoBridge.h. A bridge belongs to its driver's serial
// queue; its members are not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/HVBridgeDictionary.h"
#include "access/HVGPhotoError.h"

class HVCameraBridge {
 public:
  virtual ~HVCameraBridge() = default;

  // MARK: Configuration (takes effect at the next detection, open or model list)

  // The iolib filter: while it is not empty, detection and open see only the port
  // libraries whose file name, after the folder, begins with it ("/usb1").
  virtual const std::string &iolibFilter() const = 0;
  virtual void setIolibFilter(std::string filter) = 0;
  // Extra-model rows (input): "model", "clone_of" (texts), "usb_vendor",
  // "usb_product" (integers), "provisional" (bool), "source" (text, optional).
  virtual const std::vector<HVBridgeDictionary> &extraModels() const = 0;
  virtual void setExtraModels(std::vector<HVBridgeDictionary> rows) = 0;
  virtual bool isOpen() const = 0;

  // MARK: Model list and detection

  [[nodiscard]] virtual std::optional<std::vector<HVBridgeDictionary>> listModels(
      HVGPhotoError *error) = 0;
  [[nodiscard]] virtual std::optional<std::vector<HVBridgeDictionary>> detectCameras(
      HVGPhotoError *error) = 0;

  // MARK: Camera operations

  // Closes first, so a failed open leaves the bridge closed. Answers the abilities.
  [[nodiscard]] virtual std::optional<HVBridgeDictionary> openModel(std::string_view model,
                                                                    std::string_view port,
                                                                    HVGPhotoError *error) = 0;
  virtual void close() = 0;
  // Clears the context error; counts the call when a camera is open, else fails
  // with code 2 "No camera is open.".
  [[nodiscard]] virtual bool requireOpen(HVGPhotoError *error) = 0;

  [[nodiscard]] virtual std::optional<std::string> summary(HVGPhotoError *error) = 0;
  [[nodiscard]] virtual std::optional<std::vector<HVBridgeDictionary>> storageInfo(
      HVGPhotoError *error) = 0;
  // The names of the files (`files`) or of the folders in the folder.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> listFolder(
      std::string_view folder, bool files, HVGPhotoError *error) = 0;
  [[nodiscard]] std::optional<std::vector<std::string>> filesInFolder(std::string_view folder,
                                                                      HVGPhotoError *error) {
    return listFolder(folder, true, error);
  }
  [[nodiscard]] std::optional<std::vector<std::string>> foldersInFolder(std::string_view folder,
                                                                        HVGPhotoError *error) {
    return listFolder(folder, false, error);
  }
  [[nodiscard]] virtual std::optional<std::vector<HVBridgeDictionary>> readConfig(
      HVGPhotoError *error) = 0;
  [[nodiscard]] virtual std::optional<HVBridgeDictionary> readSingleConfig(
      std::string_view name, HVGPhotoError *error) = 0;
  // The value is converted by the widget's type: range as a double, toggle and date
  // as an integer, any other type as its text. A button cannot be written (-6).
  [[nodiscard]] virtual bool setConfig(std::string_view name, const HVBridgeValue &value,
                                       HVGPhotoError *error) = 0;
  [[nodiscard]] virtual bool triggerCapture(HVGPhotoError *error) = 0;
  [[nodiscard]] virtual std::optional<HVBridgeDictionary> captureImage(HVGPhotoError *error) = 0;
  // A trigger and a wait of up to `timeoutMilliseconds` for the shot's file: its
  // folder and name like captureImage; neither when the file's report was dropped
  // (see takeDroppedFileReport: the shot was taken, not a failure). A camera that
  // reports its storage full ends the wait at once with -115.
  [[nodiscard]] virtual std::optional<HVBridgeDictionary> triggerAndAwaitFile(
      std::int32_t timeoutMilliseconds, HVGPhotoError *error) = 0;
  // Ends the session with the open camera and starts a new one on the same port,
  // trying again while the camera answers Busy. Events the camera queued for the old
  // session are gone. A reconnection: for recoveries, never routine. On failure the
  // camera is closed.
  [[nodiscard]] virtual bool restartSession(HVGPhotoError *error) = 0;
  [[nodiscard]] virtual std::optional<HVBridgeDictionary> waitForEvent(
      std::int32_t timeoutMilliseconds, HVGPhotoError *error) = 0;
  // Whether a new file's report was dropped while waiting for events since the last
  // call. The file is on the camera; only a listing in a new session finds it
  // (restartSession).
  [[nodiscard]] virtual bool takeDroppedFileReport() = 0;
  // The JPEG bytes of one live-view frame. A preview without bytes answers nothing
  // and leaves the error untouched.
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> capturePreview(
      HVGPhotoError *error) = 0;
  [[nodiscard]] virtual bool stopFujifilmPreview(HVGPhotoError *error) = 0;
  [[nodiscard]] virtual std::optional<HVBridgeDictionary> fileInfo(std::string_view folder,
                                                                   std::string_view name,
                                                                   HVGPhotoError *error) = 0;
  // Writes the file's bytes at fd's offset; fd must be a regular file open for
  // writing, and the caller keeps and closes it. Succeeds only when the bytes written
  // are checked complete against the size the camera gives.
  [[nodiscard]] virtual bool download(std::string_view folder, std::string_view name, int fd,
                                      HVGPhotoError *error) = 0;
  [[nodiscard]] virtual bool deleteFile(std::string_view folder, std::string_view name,
                                        HVGPhotoError *error) = 0;

  // The load counter: logs the call rate once per 10 s window.
  virtual void countCameraCall() = 0;

  // Whether the open camera uses the Fujifilm open-capture preview, and whether that
  // preview runs.
  virtual bool usesFujifilmOpenCapturePreview() const = 0;
  virtual bool fujifilmPreviewStarted() const = 0;
};
