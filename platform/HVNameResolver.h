// The system resolver, for the IPv4 address of a network camera's host. A lookup
// blocks the caller until the resolver answers. Thread-safe.
#pragma once

#include <string>

namespace HVNameResolver {

struct IPv4Lookup {
  enum class Outcome {
    resolved,  // `address` holds the first IPv4 address in dotted form
    failed,    // `reason` says why: the resolver's text, or "no IPv4 address"
    unusable,  // the address could not be written as text
  };
  Outcome outcome = Outcome::failed;
  std::string address;
  std::string reason;
};

// Asks the resolver for the host's IPv4 addresses (stream sockets, no flags) and
// answers the first.
IPv4Lookup resolveIPv4(const std::string &host);

}  // namespace HVNameResolver
