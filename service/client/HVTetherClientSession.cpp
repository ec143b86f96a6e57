#include "service/client/HVTetherClientSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kit/knowledge/HVTetherWrongMode.h"
#include "kit/model/HVTetherNetworkCamera.h"
#include "kit/model/HVTetherValueFormatter.h"
#include "service/client/HVTetherInterrupt.h"
#include "service/client/HVTetherLocalFiles.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a capture waits for its file, and for a companion file after it.
constexpr auto kCaptureWait = 40s;
constexpr auto kCompanionWait = 1500ms;
// How long live view may take to deliver its frames.
constexpr auto kFrameWait = 30s;
// How long Ctrl-C waits for the answer to a download whose camera copy may go.
constexpr auto kInterruptedReplyWait = 2s;
// The service's answer to a command that needs an open camera.
constexpr std::string_view kNoCameraOpen = "No camera is open.";

std::invalid_argument usage(const std::string &text) {
  return std::invalid_argument(text);
}

bool isNumber(const std::string &text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string sizeText(std::uintmax_t bytes) {
  std::ostringstream text;
  if (bytes >= (1u << 20)) {
    text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1048576.0 << " MiB";
  } else if (bytes >= 1024) {
    text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1024.0 << " KiB";
  } else {
    text << bytes << " bytes";
  }
  return text.str();
}

// The text of a name the service sent, with its control characters made visible.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// The local name of a camera file: the name the service announced, only when that
// is a plain file name.
fs::path localName(const HVTetherRemoteFile &file) {
  if (const auto problem = HVTetherLocalFiles::nameProblem(file.name)) {
    throw HVTetherError(HVTetherError::Code::failed,
                        "The camera file “" + printable(file.name) +
                            "” cannot be saved under its name: " + *problem + ".");
  }
  return file.name;
}

}  // namespace

std::unique_ptr<HVTetherClientSession> HVTetherClientSession::connect(const Options &options,
                                                                      std::ostream &out,
                                                                      std::ostream &err,
                                                                      std::string *error) {
  auto session = std::make_unique<HVTetherClientSession>(options, out, err);
  HVTetherClientSession *self = session.get();
  HVIPCClient::Handlers handlers;
  handlers.event = [self](const HVIPCBytes &data) { self->onEvent(data); };
  handlers.liveViewFrame = [self](HVIPCBytes jpeg, const HVIPCBytes &info) {
    self->onFrame(std::move(jpeg), info);
  };
  handlers.invalidation = [self] {
    HVMutexLock lock(self->mutex_);
    self->serviceGone_ = true;
    self->changed_.notify_all();
  };
  session->client_ = HVIPCClient::connect(options.socket, std::move(handlers), error);
  if (!session->client_) return nullptr;
  return session;
}

HVTetherClientSession::HVTetherClientSession(Options options, std::ostream &out, std::ostream &err)
    : options_(std::move(options)), out_(out), err_(err) {}

// The client's threads end (and stop calling back) before the session's fields go.
HVTetherClientSession::~HVTetherClientSession() {
  client_.reset();
}

void HVTetherClientSession::closeOpenedCamera() noexcept {
  if (!openedCapabilities_) return;
  {
    HVMutexLock lock(mutex_);
    if (lost_ || serviceGone_) return;
  }
  try {
    call(request(Envelope::Kind::close));
  } catch (...) {
    // The connection's end closes it as well, a moment later.
  }
}

const char *HVTetherClientSession::help() {
  return "Commands (on the command line, separated by ';', or one a line on standard input):\n"
         "  cameras                        list the cameras\n"
         "  models                         list the camera models libgphoto2 knows\n"
         "  open [N|ID|HOST[:PORT]]        open camera N or ID of the list, or a PTP/IP camera\n"
         "                                 (the first camera when none is named)\n"
         "  properties                     show the camera's settings\n"
         "  set PROPERTY VALUE             change a setting (set iso 800, set shutterSpeed 1/250)\n"
         "  capture [--autofocus]          take a picture and wait for its file\n"
         "  autofocus                      focus (half press)\n"
         "  download HANDLE FILE [--delete] save a camera file (HANDLE 'last': the newest;\n"
         "                                 FILE may be a folder)\n"
         "  liveview --frames N --out DIR  save N live-view frames as JPEG files\n"
         "  widgets                        list the camera's configuration widgets\n"
         "  get NAME                       read one widget\n"
         "  set-widget NAME VALUE          write one widget\n"
         "  close                          close the camera\n"
         "  ping                           show the service's versions\n"
         "  tether --out DIR               open the first camera and save every new file in DIR\n"
         "                                 until interrupted\n";
}

std::optional<std::string> HVTetherClientSession::localStep(std::string_view text) {
  if (text.find("Network Cameras") == std::string_view::npos) return std::nullopt;
  return "  (halvo-tether has no such menu: “open HOST[:PORT]” opens a camera over the network "
         "by its address)";
}

void HVTetherClientSession::tell(std::ostream &stream, const std::string &text) {
  stream << text << std::endl;
  if (const auto step = localStep(text)) stream << *step << std::endl;
}

HVTetherXPCEnvelope::Request HVTetherClientSession::request(Envelope::Kind kind) const {
  Envelope::Request request;
  request.kind = kind;
  return request;
}

std::optional<std::string> HVTetherClientSession::refusal(const HVIPCError &error) const {
  if (error.domain != kHVIPCErrorDomain || error.code != kHVIPCConnectionInvalid)
    return std::nullopt;
  return client_->refusal();
}

HVTetherXPCEnvelope::Reply HVTetherClientSession::call(const Envelope::Request &request) {
  const auto answer =
      client_->request(request.kind.rawValue(), Envelope::encode(request), options_.timeout);
  if (!answer.ok()) {
    const HVIPCError error = answer.error.value_or(HVIPCError{});
    // A service that refused this client did answer: its reason is the whole story.
    throw HVTetherError(
        HVTetherError::Code::failed,
        refusal(error).value_or("The camera service did not answer: " + error.message));
  }
  Envelope::Reply reply;
  try {
    reply = Envelope::decode<Envelope::Reply>(*answer.data);
  } catch (const std::exception &error) {
    throw HVTetherError(HVTetherError::Code::failed,
                        std::string("The camera service's answer is unreadable: ") + error.what());
  }
  reply.check();
  return reply;
}

void HVTetherClientSession::onEvent(const HVIPCBytes &data) {
  std::optional<HVTetherEvent> event;
  try {
    event = Envelope::decode<HVTetherEvent>(data);
  } catch (const std::exception &) {
    // An event of a newer service.
  }
  HVMutexLock lock(mutex_);
  if (options_.verbose) err_ << "event " << data << std::endl;
  if (!event) return;
  if (auto *added = event->as<HVTetherEvent::FileAdded>()) {
    announced_.push_back(added->file);
  } else if (event->as<HVTetherEvent::CaptureStarted>()) {
    if (captureWaiting_) {
      captureStarted_ = true;
      captureEnded_ = false;
    }
  } else if (event->as<HVTetherEvent::CaptureFinished>()) {
    if (captureWaiting_ && captureStarted_) captureEnded_ = true;
  } else if (auto *lost = event->as<HVTetherEvent::Disconnected>()) {
    lost_ = lost->reason;
    tell(err_, "camera lost: " + lost->reason);
  } else if (auto *message = event->as<HVTetherEvent::Message>()) {
    if (captureWaiting_ && captureStarted_ && !captureEnded_) {
      captureNotes_.push_back(message->text);
    } else {
      tell(err_, "camera: " + message->text);
    }
  } else if (auto *hint = event->as<HVTetherEvent::ControlHint>()) {
    tell(err_, "camera: " + hint->text);
  } else if (auto *stopped = event->as<HVTetherEvent::LiveViewStopped>()) {
    if (inLiveView_) {
      // The live-view command ends on it and reports the reason.
      liveViewStopped_ = true;
      if (stopped->reason) liveViewStopReason_ = stopped->reason;
    } else if (stopped->reason) {
      err_ << "live view stopped: " << *stopped->reason << std::endl;
    }
  }
  changed_.notify_all();
}

void HVTetherClientSession::onFrame(HVIPCBytes jpeg, const HVIPCBytes &info) {
  std::uint64_t sequence = 0;
  try {
    sequence = Envelope::decode<Envelope::FrameInfo>(info).sequence;
  } catch (const std::exception &) {
    return;
  }
  HVMutexLock lock(mutex_);
  if (!collectingFrames_) return;
  frames_.emplace_back(std::move(jpeg), sequence);
  changed_.notify_all();
}

bool HVTetherClientSession::liveViewHasNews() const {
  return !frames_.empty() || liveViewStopped_ || lost_ || serviceGone_;
}

void HVTetherClientSession::throwIfCameraLost() {
  HVMutexLock lock(mutex_);
  if (serviceGone_) {
    throw HVTetherError(HVTetherError::Code::serviceStopped, "The camera service went away.");
  }
  if (lost_) throw HVTetherError(HVTetherError::Code::disconnected, "Camera lost: " + *lost_);
}

namespace {

struct Form {
  std::string_view name;
  std::size_t least, most;
  std::string_view usage;
};

constexpr Form kForms[] = {
    {"cameras", 0, 0, "cameras"},
    {"models", 0, 0, "models"},
    {"open", 0, 1, "open [N|ID|HOST[:PORT]]"},
    {"properties", 0, 0, "properties"},
    {"set", 2, 2, "set PROPERTY VALUE"},
    {"capture", 0, 1, "capture [--autofocus]"},
    {"autofocus", 0, 0, "autofocus"},
    {"download", 2, 3, "download HANDLE FILE [--delete]"},
    {"liveview", 4, 4, "liveview --frames N --out DIR"},
    {"widgets", 0, 0, "widgets"},
    {"get", 1, 1, "get NAME"},
    {"set-widget", 2, 2, "set-widget NAME VALUE"},
    {"close", 0, 0, "close"},
    {"ping", 0, 0, "ping"},
    {"help", 0, 0, "help"},
};

struct LiveViewArguments {
  long frames = 0;
  fs::path directory;
};

std::optional<LiveViewArguments> liveViewArguments(const std::vector<std::string> &a) {
  std::optional<long> frames;
  std::optional<fs::path> directory;
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
    if (a[i] == "--frames" && isNumber(a[i + 1]) && a[i + 1].size() < 10)
      frames = std::stol(a[i + 1]);
    if (a[i] == "--out") directory = a[i + 1];
  }
  if (a.size() != 4 || !frames || !directory || *frames < 1) return std::nullopt;
  return LiveViewArguments{*frames, *directory};
}

}  // namespace

void HVTetherClientSession::check(const HVTetherCommand &command) {
  const auto &a = command.arguments;
  const std::string &name = command.name;
  const Form *form = nullptr;
  for (const Form &candidate : kForms)
    if (candidate.name == name) form = &candidate;
  if (!form) throw usage("unknown command “" + name + "” (try help)");
  const auto wrong = [&] { return usage("usage: " + std::string(form->usage)); };
  if (a.size() < form->least || a.size() > form->most) throw wrong();
  if (name == "capture" && !a.empty() && a[0] != "--autofocus") throw wrong();
  if (name == "download" && a.size() == 3 && a[2] != "--delete") throw wrong();
  if (name == "liveview" && !liveViewArguments(a)) throw wrong();
  if (name == "set" && !HVTetherPropertyID::fromKey(a[0]))
    throw usage("set: no property “" + a[0] + "”");
}

void HVTetherClientSession::run(const HVTetherCommand &command) {
  check(command);
  try {
    dispatch(command);
  } catch (HVTetherError &error) {
    // A camera opened by an earlier halvo-tether run closed with that run.
    if (error.message == kNoCameraOpen && !openedCapabilities_) {
      error.message +=
          " Each halvo-tether run is its own session: open the camera in the same "
          "run (halvo-tether \"open; properties\").";
    }
    throw;
  }
}

void HVTetherClientSession::dispatch(const HVTetherCommand &command) {
  const auto &a = command.arguments;
  const std::string &name = command.name;
  if (name == "cameras") {
    cameras();
  } else if (name == "models") {
    models();
  } else if (name == "open") {
    open(a.empty() ? std::nullopt : std::optional<std::string>(a[0]));
  } else if (name == "properties") {
    properties();
  } else if (name == "set") {
    setProperty(a[0], a[1]);
  } else if (name == "capture") {
    capture(!a.empty());
  } else if (name == "autofocus") {
    call(request(Envelope::Kind::autofocus));
    out_ << "focused" << std::endl;
  } else if (name == "download") {
    download(a[0], a[1], a.size() == 3);
  } else if (name == "liveview") {
    const auto arguments = liveViewArguments(a);
    liveView(arguments->frames, arguments->directory);
  } else if (name == "widgets") {
    widgets();
  } else if (name == "get") {
    getWidget(a[0]);
  } else if (name == "set-widget") {
    setWidget(a[0], a[1]);
  } else if (name == "close") {
    call(request(Envelope::Kind::close));
    out_ << "closed" << std::endl;
  } else if (name == "ping") {
    ping();
  } else if (name == "help") {
    out_ << help();
  }
}

void HVTetherClientSession::cameras() {
  const auto reply = call(request(Envelope::Kind::cameras));
  listed_ = reply.cameras.value_or(std::vector<HVTetherCameraDescriptor>{});
  listedOnce_ = true;
  if (listed_.empty()) out_ << "No camera found." << std::endl;
  for (std::size_t i = 0; i < listed_.size(); ++i) {
    const auto &camera = listed_[i];
    out_ << i + 1 << ". " << camera.displayName() << "  " << camera.port.value_or("-") << "  id "
         << camera.id << std::endl;
  }
  for (const auto &device :
       reply.unsupportedUSBDevices.value_or(std::vector<HVTetherWrongModeDevice>{})) {
    tell(out_, "!  " + HVTetherWrongMode::displayName(device) + ": " +
                   HVTetherWrongMode::message(device));
  }
}

void HVTetherClientSession::models() {
  const auto reply = call(request(Envelope::Kind::models));
  const auto &models = reply.models.value_or(std::vector<HVTetherLibraryModel>{});
  for (const auto &model : models)
    out_ << model.model << "  (" << model.status << ")" << std::endl;
  out_ << models.size() << " models" << std::endl;
}

void HVTetherClientSession::open(const std::optional<std::string> &which) {
  std::optional<HVTetherCameraDescriptor> camera;
  auto listIfNeeded = [&] {
    if (!listedOnce_) {
      const auto reply = call(request(Envelope::Kind::cameras));
      listed_ = reply.cameras.value_or(std::vector<HVTetherCameraDescriptor>{});
      listedOnce_ = true;
    }
  };
  if (!which) {
    listIfNeeded();
    if (listed_.empty()) throw HVTetherError(HVTetherError::Code::notAvailable, "No camera found.");
    camera = listed_.front();
  } else if (isNumber(*which)) {
    listIfNeeded();
    const unsigned long n = std::stoul(*which);
    if (n < 1 || n > listed_.size()) {
      throw HVTetherError(
          HVTetherError::Code::notAvailable,
          "there is no camera " + *which + " (" + std::to_string(listed_.size()) + " listed)");
    }
    camera = listed_[n - 1];
  } else {
    for (const auto &listed : listed_) {
      if (listed.id == *which) camera = listed;
    }
    if (!camera) {
      // HOST or HOST:PORT of a PTP/IP camera.
      HVTetherNetworkCamera network;
      network.host = *which;
      const auto colon = which->rfind(':');
      if (colon != std::string::npos && isNumber(which->substr(colon + 1))) {
        network.host = which->substr(0, colon);
        network.port = std::stoll(which->substr(colon + 1));
      }
      if (auto problem = network.problem()) {
        // Not an address, so an id: this run may not have listed the cameras yet.
        listIfNeeded();
        for (const auto &listed : listed_) {
          if (listed.id == *which) camera = listed;
        }
        if (!camera) {
          throw HVTetherError(HVTetherError::Code::notAvailable,
                              "no camera has the id “" + *which + "” (" +
                                  std::to_string(listed_.size()) +
                                  " listed), and it names no network camera: " + *problem);
        }
      } else {
        camera = network.descriptor(HVTetherBackendID::gphoto2());
      }
    }
  }
  auto open = request(Envelope::Kind::open);
  open.camera = camera;
  const auto reply = call(open);
  const auto opened = reply.cameras && !reply.cameras->empty() ? reply.cameras->front() : *camera;
  openedCapabilities_ = reply.capabilities.value_or(HVTetherCapabilities{});
  std::string names;
  for (const auto &capability : openedCapabilities_->names())
    names += (names.empty() ? "" : ", ") + capability;
  out_ << "opened " << opened.displayName() << " (" << (names.empty() ? "no capabilities" : names)
       << ")" << std::endl;
}

void HVTetherClientSession::properties() {
  const auto reply = call(request(Envelope::Kind::properties));
  const auto descriptors = reply.properties.value_or(std::vector<HVTetherPropertyDescriptor>{});
  // Every tether property, in their order: one the camera lacks is still named.
  for (const HVTetherPropertyID id : HVTetherPropertyID::allCases()) {
    out_ << std::left << std::setw(22) << id.rawValue();
    const auto descriptor = std::find_if(descriptors.begin(), descriptors.end(),
                                         [&](const auto &offered) { return offered.id == id; });
    if (descriptor == descriptors.end()) {
      out_ << "(not offered by this camera)" << std::endl;
      continue;
    }
    std::string choices;
    for (std::size_t i = 0; i < descriptor->choices.size() && i < 12; ++i) {
      choices +=
          (i ? ", " : "") + HVTetherValueFormatter::label(descriptor->choices[i], descriptor->id);
    }
    if (descriptor->choices.size() > 12) {
      choices += ", … (" + std::to_string(descriptor->choices.size()) + " in all)";
    }
    out_ << std::setw(14) << descriptor->currentLabel().value_or(HVTetherValueFormatter::kNoLabel)
         << ' ' << (descriptor->writable ? "" : "(read-only)")
         << (choices.empty() ? ""
                             : (descriptor->writable ? "" : " ") + std::string("[") + choices + "]")
         << std::endl;
  }
}

void HVTetherClientSession::setProperty(const std::string &name, const std::string &text) {
  const auto id = HVTetherPropertyID::fromKey(name);
  if (!id) throw usage("set: no property “" + name + "”");
  // A value the camera offers, matched by its label or its meaning; else what the
  // text reads as.
  std::optional<HVTetherPropertyValue> value;
  bool readOnly = false;
  const auto current = call(request(Envelope::Kind::properties));
  for (const auto &descriptor :
       current.properties.value_or(std::vector<HVTetherPropertyDescriptor>{})) {
    if (descriptor.id == *id) {
      value = descriptor.choiceMatchingLabel(text);
      readOnly = !descriptor.writable;
    }
  }
  if (!value) value = HVTetherValueFormatter::parse(text, *id);
  if (!value) throw usage("set: “" + text + "” is no value of " + std::string(id->rawValue()));
  auto set = request(Envelope::Kind::setProperty);
  set.property = *id;
  set.value = *value;
  try {
    // Sent all the same: the camera may still take a value of a setting it shows
    // read-only.
    call(set);
  } catch (HVTetherError &error) {
    if (readOnly) {
      // A refused value of a read-only setting has no other cause worth telling;
      // any other failure keeps its own words.
      const std::string readOnlyText =
          std::string(id->rawValue()) + " is read-only on this camera.";
      error.message = error.code == HVTetherError::Code::invalidValue
                          ? readOnlyText
                          : readOnlyText + " " + error.message;
    }
    throw;
  }
  out_ << id->rawValue() << " set to " << HVTetherValueFormatter::label(*value, *id) << std::endl;
}

void HVTetherClientSession::capture(bool autofocus) {
  std::size_t before;
  {
    HVMutexLock lock(mutex_);
    before = announced_.size();
    captureWaiting_ = true;
    captureStarted_ = false;
    captureEnded_ = false;
    captureNotes_.clear();
  }
  // The service captures without focusing then, and says nothing of it.
  if (autofocus && openedCapabilities_ &&
      !openedCapabilities_->contains(HVTetherCapabilities::autofocus)) {
    HVMutexLock lock(mutex_);
    err_ << "autofocus skipped: the camera offers no autofocus drive" << std::endl;
  }
  // Whichever way the command leaves, the notes it held back are told.
  struct Leave {
    HVTetherClientSession &session;
    ~Leave() {
      HVMutexLock lock(session.mutex_);
      session.captureWaiting_ = false;
      for (const std::string &note : session.captureNotes_)
        tell(session.err_, "camera: " + note);
      session.captureNotes_.clear();
    }
  } leave{*this};
  auto capture = request(Envelope::Kind::capture);
  capture.capture = HVTetherCaptureOptions{autofocus, std::nullopt};
  call(capture);
  HVMutexLock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + kCaptureWait;
  bool endSeen = false;
  while (announced_.size() <= before && !lost_ && !serviceGone_) {
    if (captureEnded_) {
      // The service finished the capture without a file: its message says why. A
      // camera may report the end of its capture just before the file, which is
      // waited for a moment when no message came.
      if (!captureNotes_.empty()) break;
      if (!endSeen)
        deadline = std::min(deadline, std::chrono::steady_clock::now() + kCompanionWait);
      endSeen = true;
    }
    if (lock.waitUntil(changed_, deadline) == std::cv_status::timeout) break;
  }
  if (announced_.size() <= before) {
    std::string reason;
    if (captureEnded_) {
      for (const std::string &note : captureNotes_)
        reason += (reason.empty() ? "" : " ") + note;
      captureNotes_.clear();
    }
    const bool timedOut = !captureEnded_;
    lock.unlock();
    throwIfCameraLost();
    throw HVTetherError(timedOut ? HVTetherError::Code::timeout : HVTetherError::Code::failed,
                        reason.empty() ? "The camera announced no new file." : reason);
  }
  // A companion (RAW beside JPEG) follows within moments.
  for (std::size_t seen = 0; seen < announced_.size();) {
    seen = announced_.size();
    const auto quiet = std::chrono::steady_clock::now() + kCompanionWait;
    while (announced_.size() <= seen &&
           lock.waitUntil(changed_, quiet) == std::cv_status::no_timeout) {
    }
  }
  for (std::size_t i = before; i < announced_.size(); ++i) {
    const auto &file = announced_[i];
    out_ << "captured " << file.handle;
    if (file.size) out_ << " (" << sizeText(static_cast<std::uintmax_t>(*file.size)) << ")";
    out_ << std::endl;
  }
}

HVTetherRemoteFile HVTetherClientSession::fileFor(const std::string &handle) {
  HVMutexLock lock(mutex_);
  if (handle == "last") {
    if (announced_.empty())
      throw HVTetherError(HVTetherError::Code::notAvailable, "no file was announced yet");
    return announced_.back();
  }
  for (auto it = announced_.rbegin(); it != announced_.rend(); ++it) {
    if (it->handle == handle) return *it;
  }
  HVTetherRemoteFile file;
  file.handle = handle;
  file.name = fs::path(handle).filename().string();
  return file;
}

HVTetherClientSession::Saved HVTetherClientSession::downloadInto(const HVTetherRemoteFile &file,
                                                                 const fs::path &wanted,
                                                                 bool deleteAfter,
                                                                 bool drawProgress) {
  // Ctrl-C ends the download rather than the program from before its temporary file
  // exists to after it is named, so that the file is always dealt with: one that
  // came before the download was asked for removes the empty file; one during the
  // transfer ends the connection.
  std::optional<HVTetherInterrupt::Hold> hold(std::in_place);
  // The service deletes the camera's copy after the transfer when asked to, and
  // always when it lies in camera RAM, which holds only files it announced: then
  // what arrived here may be the only copy left, and it is never removed.
  bool cameraCopyMayGo = deleteAfter;
  {
    HVMutexLock lock(mutex_);
    for (const auto &announced : announced_)
      cameraCopyMayGo = cameraCopyMayGo || announced.handle == file.handle;
  }
  fs::path temporary;
  HVUniqueFD fd = HVTetherLocalFiles::createTemporary(wanted, &temporary);
  // The service may delete the camera's copy before this side flushes anything: the
  // temporary file's name must be on the disk by then, or a power cut that keeps
  // its bytes may still lose the file.
  if (cameraCopyMayGo) {
    try {
      HVTetherLocalFiles::flushFolder(temporary.parent_path());
    } catch (const HVTetherError &) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw;
    }
  }
  // The service never heard of this download: the camera keeps its copy, and the
  // empty file holds nothing.
  if (HVTetherInterrupt::requested()) {
    HVTetherLocalFiles::removeIfEmpty(temporary, fd.get());
    throw HVTetherError(HVTetherError::Code::failed,
                        "Interrupted: " + file.name + " was not saved.");
  }
  std::optional<std::chrono::steady_clock::time_point> interruptedAt;
  bool ended = false;
  auto transfer = std::async(std::launch::async, [&] {
    return client_->download(file.handle, fd.get(), deleteAfter, options_.downloadTimeout);
  });
  while (transfer.wait_for(100ms) != std::future_status::ready) {
    if (HVTetherInterrupt::requested() && !ended) {
      const auto now = std::chrono::steady_clock::now();
      if (!interruptedAt) interruptedAt = now;
      // The service deletes the camera's copy between the transfer and its answer:
      // that answer, which says how the download ended, is worth a short wait.
      if (!cameraCopyMayGo || now - *interruptedAt >= kInterruptedReplyWait) {
        ended = true;
        client_->invalidate();
      }
    }
    if (!drawProgress) continue;
    std::error_code ignored;
    const auto written = fs::file_size(temporary, ignored);
    const double total = file.size && *file.size > 0 ? static_cast<double>(*file.size) : 0;
    const int width = 30;
    const int filled =
        total > 0 ? static_cast<int>(std::min(1.0, static_cast<double>(written) / total) * width)
                  : 0;
    out_ << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] "
         << sizeText(written) << "  " << file.name << "   " << std::flush;
  }
  const auto error = transfer.get();
  if (drawProgress) out_ << "\r\033[K" << std::flush;
  std::error_code ignored;
  const bool wasInterrupted = interruptedAt || HVTetherInterrupt::requested();
  struct stat status {};
  const std::uintmax_t bytes =
      ::fstat(fd.get(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
  // Flushes the file, names it and flushes its folder; the temporary file goes on
  // failure unless it may hold the only copy.
  const auto name = [&]() -> Saved {
    Saved saved{{}, bytes};
    try {
      HVTetherLocalFiles::flushFile(fd.get(), temporary);
      fd.reset();
      saved.path = HVTetherLocalFiles::nameFirstFree(
          temporary, [&](int n) { return HVTetherLocalFiles::numbered(wanted, n); });
    } catch (const HVTetherError &failure) {
      if (!cameraCopyMayGo) {
        fs::remove(temporary, ignored);
        throw;
      }
      throw HVTetherError(HVTetherError::Code::failed,
                          failure.message + " (" + temporary.string() + " is kept)");
    }
    try {
      HVTetherLocalFiles::flushFolder(saved.path.parent_path());
    } catch (const HVTetherError &failure) {
      throw HVTetherError(HVTetherError::Code::failed,
                          failure.message + " (" + saved.path.string() + " is saved)");
    }
    return saved;
  };
  if (error) {
    // After a time-out the service may still finish the transfer into its copy of
    // the descriptor, and then delete the camera's copy: the file stays, under its
    // temporary name.
    if (error->domain == kHVIPCErrorDomain && error->code == kHVIPCTimedOut) {
      throw HVTetherError(HVTetherError::Code::failed,
                          error->message + " (" + temporary.string() +
                              " is kept: the service may still complete it)");
    }
    // The cause, then what became of the file.
    const std::optional<std::string> refused = refusal(*error);
    std::string cause =
        wasInterrupted ? std::string("Interrupted") : refused.value_or(error->message);
    cause += cause.ends_with('.') ? " " : ": ";
    if (!cameraCopyMayGo) {
      // The camera keeps its copy: nothing of this attempt stays.
      fs::remove(temporary, ignored);
      throw HVTetherError(HVTetherError::Code::failed,
                          wasInterrupted ? "Interrupted: " + file.name + " was not saved."
                                         : refused.value_or(error->message));
    }
    // The camera's copy may be gone. A copy as long as the file the service
    // announced is whole and takes its name; anything else stays where it is.
    if (file.size && *file.size >= 0 && bytes == static_cast<std::uintmax_t>(*file.size)) {
      const Saved saved = name();
      throw HVTetherError(
          HVTetherError::Code::failed,
          cause + file.name + " arrived whole and was saved as " + saved.path.string() + ".");
    }
    // Once the service has answered it writes no more into the file (nor ever, when
    // it refused this client): an empty one holds nothing to lose. Without its
    // answer the service may still be writing.
    const bool serviceAnswered =
        refused || error->domain != kHVIPCErrorDomain || error->code != kHVIPCConnectionInvalid;
    if (bytes == 0 && serviceAnswered) {
      HVTetherLocalFiles::removeIfEmpty(temporary, fd.get());
      throw HVTetherError(HVTetherError::Code::failed,
                          cause + (cause.ends_with(". ") ? "Nothing" : "nothing") + " of " +
                              file.name + " arrived.");
    }
    throw HVTetherError(
        HVTetherError::Code::failed,
        cause + file.name +
            (file.size ? " did not arrive whole; what arrived is kept as " : " is kept as ") +
            temporary.string() + (file.size ? "." : " (whether it arrived whole is not known)."));
  }
  Saved saved = name();
  // A Ctrl-C until here was recorded and is seen below; one after the hold takes its
  // usual course.
  hold.reset();
  // The service answered before the interrupt ended the connection, or the interrupt
  // came while the file was flushed and named: the copy is whole and the camera's
  // may be gone already, so the file is kept.
  if (wasInterrupted || HVTetherInterrupt::requested())
    throw HVTetherError(
        HVTetherError::Code::failed,
        "Interrupted after " + file.name + " was saved as " + saved.path.string() + ".");
  return saved;
}

void HVTetherClientSession::reportSaved(const Saved &saved, const fs::path &wanted) {
  out_ << "saved " << saved.path.string() << " (" << sizeText(saved.bytes);
  if (saved.path != wanted) out_ << "; " << wanted.string() << " exists and was left alone";
  out_ << ")" << std::endl;
}

void HVTetherClientSession::download(const std::string &handle, const fs::path &target,
                                     bool deleteAfter) {
  const HVTetherRemoteFile file = fileFor(handle);
  fs::path path = target;
  if (fs::is_directory(target) || target.string().ends_with('/')) {
    path = target / localName(file);
    fs::create_directories(target);
  }
  reportSaved(downloadInto(file, path, deleteAfter, false), path);
}

void HVTetherClientSession::liveView(long count, const fs::path &directory) {
  {
    HVMutexLock lock(mutex_);
    frames_.clear();
    collectingFrames_ = true;
    inLiveView_ = true;
    liveViewStopped_ = false;
    liveViewStopReason_.reset();
  }
  // Live view ends with the command, whichever way it leaves.
  struct Leave {
    HVTetherClientSession &session;
    ~Leave() {
      HVMutexLock lock(session.mutex_);
      session.inLiveView_ = false;
    }
  } leave{*this};
  call(request(Envelope::Kind::startLiveView));
  long saved = 0;
  // The number the next frame's name tries first; names taken already are passed.
  int nextName = 1;
  std::optional<HVTetherError> failure;
  bool stoppedByService = false;
  {
    HVMutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
    while (saved < count) {
      while (!liveViewHasNews() &&
             lock.waitUntil(changed_, deadline) == std::cv_status::no_timeout) {
      }
      if (!liveViewHasNews()) {
        failure = HVTetherError(HVTetherError::Code::timeout,
                                "Live view sent " + std::to_string(saved) + " of " +
                                    std::to_string(count) + " frames.");
        break;
      }
      if (frames_.empty()) {
        stoppedByService = liveViewStopped_;
        break;
      }
      auto [jpeg, sequence] = std::move(frames_.front());
      frames_.pop_front();
      lock.unlock();
      std::optional<HVTetherError> written;
      try {
        saveFrame(jpeg, directory, &nextName);
        ++nextName;
      } catch (const HVTetherError &error) {
        written = error;
      }
      lock.lock();
      if (written) {
        failure = std::move(written);
        break;
      }
      ++saved;
    }
    collectingFrames_ = false;
    frames_.clear();
  }
  throwIfCameraLost();
  call(request(Envelope::Kind::stopLiveView));
  if (stoppedByService) {
    // A give-up sends a stop without a reason and then the reason. Both were sent
    // before the answer to our stop, but events are handled on the delivery thread
    // and may still be on their way: the reason is waited for a moment.
    HVMutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!liveViewStopReason_ && !serviceGone_ &&
           lock.waitUntil(changed_, deadline) == std::cv_status::no_timeout) {
    }
    failure = HVTetherError(HVTetherError::Code::failed,
                            "The camera service stopped live view after " + std::to_string(saved) +
                                " of " + std::to_string(count) + " frames" +
                                (liveViewStopReason_ ? ": " + *liveViewStopReason_ : "."));
  }
  if (failure) throw *failure;
  out_ << "saved " << saved << " live-view frames in " << directory.string() << std::endl;
}

void HVTetherClientSession::saveFrame(const HVIPCBytes &jpeg, const fs::path &directory,
                                      int *number) {
  // The folder comes with the first frame: a live view that delivers none leaves
  // nothing behind.
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    throw HVTetherError(HVTetherError::Code::failed,
                        "Cannot create " + directory.string() + ": " + error.message());
  }
  fs::path path;
  const HVUniqueFD fd = HVTetherLocalFiles::createFirstFree(
      [&](int n) {
        char name[48];
        std::snprintf(name, sizeof name, "liveview-%04d.jpg", n);
        return directory / name;
      },
      number, &path);
  for (std::size_t done = 0; done < jpeg.size();) {
    const ssize_t n = ::write(fd.get(), jpeg.data() + done, jpeg.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw HVTetherError(HVTetherError::Code::failed,
                          "Cannot write " + path.string() + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

void HVTetherClientSession::widgets() {
  const auto reply = call(request(Envelope::Kind::widgets));
  if (!reply.widgetTree) return;
  out_ << reply.widgetTree->model << " (" << reply.widgetTree->brand.rawValue() << ")" << std::endl;
  for (const auto &line : reply.widgetTree->logLines())
    out_ << "  " << line << std::endl;
}

void HVTetherClientSession::getWidget(const std::string &name) {
  auto get = request(Envelope::Kind::getWidget);
  get.widgetName = name;
  const auto reply = call(get);
  if (reply.widget) out_ << reply.widget->logLine() << std::endl;
}

void HVTetherClientSession::setWidget(const std::string &name, const std::string &value) {
  auto set = request(Envelope::Kind::setWidget);
  set.widgetName = name;
  set.widgetValue = value;
  const auto reply = call(set);
  if (!reply.widgetWrite) return;
  if (!reply.widgetWrite->ok) {
    throw reply.widgetWrite->error.value_or(
        HVTetherError(HVTetherError::Code::failed, "The widget was not written."));
  }
  out_ << "wrote " << name
       << (reply.widgetWrite->after ? ": " + reply.widgetWrite->after->logLine() : std::string())
       << std::endl;
}

void HVTetherClientSession::ping() {
  const auto reply = call(request(Envelope::Kind::ping));
  if (!reply.ping) return;
  out_ << "backend " << reply.ping->backend.rawValue() << ", "
       << reply.ping->libraryVersion.value_or("no library") << ", service "
       << reply.ping->serviceVersion << std::endl;
}

void HVTetherClientSession::tether(const fs::path &directory, const std::atomic<bool> &stop) {
  fs::create_directories(directory);
  // Counted before the open: a file announced while it runs or just after its
  // answer (a picture waiting in camera RAM) is saved as well.
  std::size_t next;
  {
    HVMutexLock lock(mutex_);
    next = announced_.size();
  }
  open(std::nullopt);
  out_ << "saving new files in " << directory.string() << " (Ctrl-C ends)" << std::endl;
  while (!stop) {
    std::optional<HVTetherRemoteFile> file;
    {
      HVMutexLock lock(mutex_);
      const auto deadline = std::chrono::steady_clock::now() + 200ms;
      while (announced_.size() <= next && !lost_ && !serviceGone_ &&
             lock.waitUntil(changed_, deadline) == std::cv_status::no_timeout) {
      }
      if (announced_.size() > next) file = announced_[next++];
    }
    if (!file) {
      throwIfCameraLost();
      continue;
    }
    fs::path path;
    try {
      path = directory / localName(*file);
      // The service deletes files in camera RAM after their download by itself.
      reportSaved(downloadInto(*file, path, false, options_.progressBar), path);
    } catch (const HVTetherError &error) {
      HVMutexLock lock(mutex_);
      err_ << "could not save " << file->handle << ": " << error.message << std::endl;
    }
  }
  try {
    call(request(Envelope::Kind::close));
  } catch (const HVTetherError &) {
    // Ending anyway.
  }
}
