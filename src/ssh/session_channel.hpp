#pragma once
// The facade's session channel (ssh/client.hpp's Channel) over the connection layer's
// ChannelState: its messages in order, or its data as a byte stream.

#include <memory>

#include "ssh/client.hpp"
#include "ssh/transport.hpp"

namespace quarnel::ssh {

class ChannelState;  // ssh/channel.hpp

// Keeps the connection open while any handle the program holds (connection, channel, stream)
// is alive; the last one to go closes the socket, which ends the transport's tasks.
struct Lifeline {
  explicit Lifeline(std::shared_ptr<Transport> t) : transport(std::move(t)) {}
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;
  ~Lifeline() { transport->close(); }
  const std::shared_ptr<Transport> transport;
};

// The program's handle on a channel the mux has opened.
std::unique_ptr<Channel> make_channel(std::shared_ptr<Lifeline> lifeline,
                                      std::shared_ptr<ChannelState> state);

}  // namespace quarnel::ssh
