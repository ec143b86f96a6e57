// A camera driver for the front's tests: every call is noted in `calls` (with its
// arguments), answers come from the public fields, and `fail` makes the next call
// throw. Call it on one queue at a time, as the front does.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/HVCameraDriver.h"

class HVFakeCameraDriver : public HVCameraDriver {
 public:
  // What the next call throws (then cleared).
  std::function<void()> fail;
  // Run inside every call, after it was noted (a test that must hold the queue).
  std::function<void(const std::string &call)> during;

  HVTetherXPCEnvelope::Ping pingAnswer;
  std::vector<HVTetherCameraDescriptor> camerasAnswer;
  std::vector<HVTetherWrongModeDevice> unsupportedAnswer;
  HVTetherCapabilities capabilitiesAnswer;
  std::optional<HVTetherCameraDescriptor> current;
  std::vector<HVTetherPropertyDescriptor> propertiesAnswer;
  std::vector<HVTetherLibraryModel> modelsAnswer;
  HVTetherWidgetTree treeAnswer{HVTetherBrand::generic, "", {}};
  HVTetherWidgetInfo widgetAnswer;
  HVTetherWidgetWriteResult writeAnswer;
  std::weak_ptr<HVCameraDriverSink> sink;
  // Writes a download's bytes into the descriptor it was given.
  std::function<void(int fd)> writeDownload;
  // Run at the end of an open, once its sink is kept (events an open sends).
  std::function<void()> opened;

  std::vector<std::string> takeCalls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  HVTetherXPCEnvelope::Ping ping() override {
    note("ping");
    return pingAnswer;
  }
  std::vector<HVTetherCameraDescriptor> cameras() override {
    note("cameras");
    return camerasAnswer;
  }
  std::vector<HVTetherWrongModeDevice> unsupportedUSBDevices() const override {
    return unsupportedAnswer;
  }
  HVTetherCapabilities open(const HVTetherCameraDescriptor &camera,
                            const std::shared_ptr<HVCameraDriverSink> &newSink) override {
    note("open(" + camera.id + ")");
    sink = newSink;
    current = camera;
    if (opened) opened();
    return capabilitiesAnswer;
  }
  void close() override { note("close"); }
  void capture(bool autofocus, std::optional<double> bulbSeconds) override {
    note("capture(" + std::to_string(autofocus) + "," +
         (bulbSeconds ? std::to_string(*bulbSeconds) : "-") + ")");
  }
  void autofocus(const HVTetherAFRequest &request) override {
    note("autofocus(" + request.toJSON().dump() + ")");
  }
  std::vector<HVTetherPropertyDescriptor> properties() override {
    note("properties");
    return propertiesAnswer;
  }
  std::optional<HVTetherCameraDescriptor> currentCamera() const override { return current; }
  void setProperty(HVTetherPropertyID property, const HVTetherPropertyValue &value) override {
    note("setProperty(" + std::string(property.rawValue()) + "," + value.toJSON().dump() + ")");
  }
  void startLiveView(const HVTetherLiveViewOptions &options) override {
    note("startLiveView(" + std::to_string(options.maxFPS) + "," +
         std::to_string(options.preferredLongEdge) + ")");
  }
  void stopLiveView() override { note("stopLiveView"); }
  std::vector<HVTetherLibraryModel> models() override {
    note("models");
    return modelsAnswer;
  }
  HVTetherWidgetTree widgetTree() override {
    note("widgetTree");
    return treeAnswer;
  }
  HVTetherWidgetInfo readWidget(const std::string &name) override {
    note("readWidget(" + name + ")");
    return widgetAnswer;
  }
  HVTetherWidgetWriteResult writeWidget(const std::string &name,
                                        const std::string &value) override {
    note("writeWidget(" + name + "," + value + ")");
    return writeAnswer;
  }
  // Set by clientGone(), which any thread may call; not noted in `calls`.
  std::atomic<bool> clientGoneHeard{false};
  void clientGone() noexcept override { clientGoneHeard = true; }
  void download(const std::string &handle, int fd, bool deleteAfter) override {
    note("download(" + handle + "," + std::to_string(fd >= 0) + "," + std::to_string(deleteAfter) +
         ")");
    if (writeDownload) writeDownload(fd);
  }

 private:
  void note(const std::string &call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (during) during(call);
    if (fail) std::exchange(fail, nullptr)();
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};
