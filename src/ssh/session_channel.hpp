#pragma once
// The program's handles on a session channel (ssh/client.hpp's Channel) over the connection
// layer's ChannelState: its messages in order, or its data as a byte stream.

#include <memory>

#include "ssh/client.hpp"

namespace quarnel::ssh {

class ChannelState;  // ssh/channel.hpp

// A handle on a session channel the mux has opened; it and the stream it becomes keep
// `connection`.
std::unique_ptr<Channel> make_session_channel(std::shared_ptr<Connection> connection,
                                              std::shared_ptr<ChannelState> state);

}  // namespace quarnel::ssh
