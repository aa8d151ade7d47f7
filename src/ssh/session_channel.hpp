#pragma once
// The facade's session channel (ssh/client.hpp's Channel) over the connection layer's
// ChannelState: its messages in order, or its data as a byte stream.

#include <memory>

#include "ssh/client.hpp"
#include "ssh/mux.hpp"
#include "ssh/transport.hpp"

namespace quarnel::ssh {

class ChannelState;  // ssh/channel.hpp

// The connection's two layers: the transport and, attached above it, the mux. Every handle the
// program holds (connection, channel, stream) keeps them; the last one to go closes the
// transport, which ends every channel and the transport's tasks, and then the mux goes. The
// transport's tasks keep it alive until they end.
struct Lifeline {
  explicit Lifeline(std::shared_ptr<Transport> t) : transport(std::move(t)) {
    transport->attach(mux);
  }
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;
  ~Lifeline() { transport->close(); }
  const std::shared_ptr<Transport> transport;
  Mux mux{*transport};  // after the transport: made after it, and gone before it
};

// The program's handle on a channel the mux has opened.
std::unique_ptr<Channel> make_channel(std::shared_ptr<Lifeline> lifeline,
                                      std::shared_ptr<ChannelState> state);

}  // namespace quarnel::ssh
