#pragma once
// The facade's session channel (ssh/client.hpp's Channel) over the connection layer's
// ChannelState: its messages in order, or its data as a byte stream; and the facade's hold on the
// connection's layers.

#include <memory>

#include "ssh/client.hpp"
#include "ssh/mux.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth.hpp"

namespace quarnel::ssh {

class ChannelState;  // ssh/channel.hpp

// The connection's layers: the transport and, attached above it as its ServiceLayer, the login's
// replies and the mux, between which this routes the services' messages. Every handle the program
// holds (connection, channel, stream) keeps them; the last one to go closes the transport, which
// ends every channel and the transport's tasks, and then the services go. The transport's tasks
// keep it alive until they end.
struct Lifeline final : ServiceLayer {
  explicit Lifeline(std::shared_ptr<Transport> t) : transport(std::move(t)) {
    transport->attach(*this);
  }
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;
  ~Lifeline() { transport->close(); }

  // The connection protocol's messages go to the mux, the rest to the login.
  bool dispatch(wire::ByteView payload) override;
  void end() override;

  const std::shared_ptr<Transport> transport;
  // After the transport: made after it, and gone before it.
  UserauthReplies userauth{transport->executor()};
  Mux mux{*transport};
};

// The program's handle on a channel the mux has opened.
std::unique_ptr<Channel> make_channel(std::shared_ptr<Lifeline> lifeline,
                                      std::shared_ptr<ChannelState> state);

}  // namespace quarnel::ssh
