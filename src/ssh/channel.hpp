#pragma once
// A session channel (RFC 4254 sections 5 and 6) and its byte-stream form.

#include <memory>

#include "ssh/client.hpp"
#include "ssh/transport.hpp"

namespace quarnel::ssh {

// Keeps the connection open while any handle the program holds (connection, channel, stream)
// is alive; the last one to go closes the socket, which ends the transport's tasks.
struct Lifeline {
  explicit Lifeline(std::shared_ptr<Transport> t) : transport(std::move(t)) {}
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;
  ~Lifeline() { transport->close(); }
  const std::shared_ptr<Transport> transport;
};

std::unique_ptr<Channel> make_channel(std::shared_ptr<Lifeline> lifeline,
                                      std::shared_ptr<ChannelState> state);

}  // namespace quarnel::ssh
