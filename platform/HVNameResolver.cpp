/*
 * Asks getaddrinfo for a host's IPv4 addresses and turns the first into dotted text; a lookup
 * starts out as failed, so a resolver error only needs its reason filled in.
 */
#include "platform/HVNameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

HVNameResolver::IPv4Lookup HVNameResolver::resolveIPv4(const std::string &host) {
  IPv4Lookup lookup;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *results = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (status != 0) {
    const char *text = gai_strerror(status);
    lookup.reason = text != nullptr ? text : "resolver error " + std::to_string(status);
    return lookup;
  }
  if (results == nullptr || results->ai_addr == nullptr ||
      results->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in))) {
    if (results != nullptr) freeaddrinfo(results);
    lookup.reason = "no IPv4 address";
    return lookup;
  }
  const auto *address = reinterpret_cast<const sockaddr_in *>(results->ai_addr);
  char text[16] = {};
  const bool written = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  // address points into this list, so it is freed only after inet_ntop has read it.
  freeaddrinfo(results);
  if (!written) {
    lookup.outcome = IPv4Lookup::Outcome::unusable;
    return lookup;
  }
  lookup.outcome = IPv4Lookup::Outcome::resolved;
  lookup.address = text;
  return lookup;
}
