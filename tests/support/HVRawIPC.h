// A client of the service's socket without the IPC client: frames written and read
// by hand, descriptors attached to whichever frame a test chooses. For tests that
// play a buggy or hostile client.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/HVIPCWire.h"
#include "platform/HVUniqueFD.h"

namespace HVRawIPC {

inline HVUniqueFD connect(const std::string &path) {
  HVUniqueFD fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return {};
  return fd;
}

// Sends the bytes with the descriptors attached to their first byte.
inline bool send(int socket, const std::string &bytes, const std::vector<int> &fds = {}) {
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  iovec vector{const_cast<char *>(bytes.data()), bytes.size()};
  msghdr header{};
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  if (!fds.empty()) {
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    cmsghdr *message = CMSG_FIRSTHDR(&header);
    message->cmsg_level = SOL_SOCKET;
    message->cmsg_type = SCM_RIGHTS;
    message->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(message), fds.data(), sizeof(int) * fds.size());
  }
  const ssize_t sent = sendmsg(socket, &header, MSG_NOSIGNAL);
  if (sent < 0) return false;
  // The rest, if the socket took only part of it.
  for (std::size_t done = static_cast<std::size_t>(sent); done < bytes.size();) {
    const ssize_t more = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (more <= 0) return false;
    done += static_cast<std::size_t>(more);
  }
  return true;
}

// Reads one whole message within `limit`; nothing when the socket ends or nothing comes.
inline std::optional<HVIPCMessage> read(int fd, std::chrono::milliseconds limit) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto readExactly = [&](std::size_t count) {
    while (count > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      char buffer[65536];
      const ssize_t got = recv(fd, buffer, std::min(count, sizeof buffer), 0);
      if (got <= 0) return false;
      bytes.append(buffer, static_cast<std::size_t>(got));
      count -= static_cast<std::size_t>(got);
    }
    return count == 0;
  };
  if (!readExactly(HVIPCWire::kHeaderBytes)) return std::nullopt;
  if (!readExactly(HVIPCWire::bodyLength(bytes))) return std::nullopt;
  return HVIPCWire::decode(std::string_view(bytes).substr(HVIPCWire::kHeaderBytes), nullptr);
}

inline std::string request(std::uint64_t id, const std::string &kind, const std::string &payload) {
  HVIPCMessage message;
  message.type = HVIPCMessageType::request;
  message.id = id;
  message.kind = kind;
  message.data = payload;
  return HVIPCWire::encode(message);
}

inline std::string download(std::uint64_t id, const std::string &handle, bool deleteAfter) {
  HVIPCMessage message;
  message.type = HVIPCMessageType::download;
  message.id = id;
  message.handle = handle;
  message.deleteAfter = deleteAfter;
  return HVIPCWire::encode(message);
}

// A frame header that announces `body` bytes, followed by `sent` bytes of that body.
inline std::string announcing(std::uint32_t body, std::size_t sent) {
  std::string frame(HVIPCWire::kHeaderBytes, '\0');
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<char>((body >> (8 * i)) & 0xff);
  return frame + std::string(sent, '\x01');
}

}  // namespace HVRawIPC
