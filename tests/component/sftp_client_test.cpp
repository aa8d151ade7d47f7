// The SFTP client against a scripted peer over pipes: start-up, routing of responses, and every
// way a peer can break a request or the whole session.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../support/pipe_stream.hpp"
#include "sftp/client.hpp"
#include "ssh/errors.hpp"
#include "wire/codec.hpp"

namespace quarnel::sftp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PipeStream;

// The peer's side of the pipe: reads whole packets and writes raw bytes.
class Peer {
 public:
  // Takes over one end of the pipe pair; a Peer keeps both its stream and the bytes it has read
  // ahead, so a test has to read that end through this one object.
  explicit Peer(std::unique_ptr<PipeStream> stream) : stream_(std::move(stream)) {}

  // The next packet without its length field; nullopt at end of stream.
  asio::awaitable<std::optional<Bytes>> read_packet() {
    if (!co_await fill(4)) co_return std::nullopt;
    // The Reader views buffer_, which the next fill() may reallocate, so the length is copied into
    // n first and r is not used again.
    wire::Reader r(buffer_);
    std::uint32_t n = r.u32();
    if (!co_await fill(4 + n)) co_return std::nullopt;
    Bytes packet(buffer_.begin() + 4, buffer_.begin() + 4 + n);
    // Only this packet's bytes go. When the client sends two packets in one write, the second
    // stays in buffer_ and the next call returns it, possibly without touching the pipe.
    buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + n);
    // The log includes the INIT packet, because scripts read the handshake through this method
    // too.
    received.push_back(packet);
    co_return packet;
  }

  // The bytes are taken by value so that they live in the coroutine's frame while write_all() is
  // suspended on a view of them. No length is added here, which lets a test send broken or
  // incomplete framing.
  asio::awaitable<void> send_raw(Bytes bytes) { co_await stream_->write_all(bytes); }
  asio::awaitable<void> send(const Bytes& payload) {
    Bytes framed;
    wire::Writer w(framed);
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.raw(payload);
    co_await send_raw(framed);
  }
  void close() { stream_->close_write(); }

  std::vector<Bytes> received;

 private:
  // Reads until buffer_ holds at least n bytes, counting those left from earlier calls; it may
  // hold more afterwards. A read of zero bytes means end of stream and gives false, even when part
  // of a packet has already arrived.
  asio::awaitable<bool> fill(std::size_t n) {
    std::uint8_t chunk[4096];
    while (buffer_.size() < n) {
      std::size_t got = co_await stream_->read_some(chunk);
      if (got == 0) co_return false;
      buffer_.insert(buffer_.end(), chunk, chunk + got);
    }
    co_return true;
  }

  std::unique_ptr<PipeStream> stream_;
  Bytes buffer_;
};

// Payload builders (draft-ietf-secsh-filexfer-02 layouts).
Bytes version_packet(std::uint32_t version,
                     std::vector<std::pair<std::string, std::string>> ext = {}) {
  // Type 2, the version, then name and data strings until the packet ends; there is no count of
  // pairs. Version 3 without extensions is the five bytes 2, 0, 0, 0, 3.
  Bytes b;
  wire::Writer w(b);
  w.byte(2);
  w.u32(version);
  for (auto& [name, data] : ext) {
    w.string(std::string_view(name));
    w.string(std::string_view(data));
  }
  return b;
}
Bytes status_packet(std::uint32_t id, std::uint32_t code, std::string_view msg = "",
                    std::string_view lang = "") {
  // Type 101, the id of the request being answered, the status code, then message and language
  // tag. Both strings are written even when empty, as eight zero bytes of length fields.
  Bytes b;
  wire::Writer w(b);
  w.byte(101);
  w.u32(id);
  w.u32(code);
  w.string(msg);
  w.string(lang);
  return b;
}
Bytes handle_packet(std::uint32_t id, std::string_view handle) {
  Bytes b;
  wire::Writer w(b);
  w.byte(102);
  w.u32(id);
  w.string(handle);
  return b;
}
std::uint32_t request_id(const Bytes& packet) {
  // The id is the uint32 after the type byte. A packet shorter than five bytes gives 0, since a
  // short read in the Reader yields zero.
  wire::Reader r(packet);
  r.byte();
  return r.u32();
}
// Frames `payload` with its length field.
Bytes framed(const Bytes& payload) {
  Bytes b;
  wire::Writer w(b);
  w.u32(static_cast<std::uint32_t>(payload.size()));
  w.raw(payload);
  return b;
}

// Runs the client task and the peer task on one io_context until the client task ends; the
// peer's pipe ends are closed when the context goes.
struct Harness {
  // Declared first, so it is built before the pipe ends that use its executor and destroyed after
  // them.
  asio::io_context io;
  std::pair<std::unique_ptr<PipeStream>, std::unique_ptr<PipeStream>> ends =
      testing::make_stream_pair(io.get_executor());
  // This and peer move the two streams out of ends, so they must be declared after it.
  std::unique_ptr<PipeStream> client_end = std::move(ends.first);
  Peer peer{std::move(ends.second)};
  // Shared with the RecordingStream, so the recorded writes can still be examined once the client
  // and its stream are gone.
  std::shared_ptr<std::vector<Bytes>> writes = std::make_shared<std::vector<Bytes>>();

  std::unique_ptr<wire::ByteStream> stream() {
    // Moves client_end away, so a Harness can supply the stream for one client; a further session
    // needs a new Harness.
    return std::make_unique<testing::RecordingStream>(std::move(client_end), writes);
  }

  // Runs both; returns the debug form of the client task's error, or "ok".
  std::string run(std::function<asio::awaitable<void>(Harness&)> client,
                  std::function<asio::awaitable<void>(Peer&)> script) {
    std::string outcome = "not finished";
    // The script's own ending is not watched: with asio::detached an exception in it is dropped,
    // so a broken script shows up through the client's outcome. Both functions are parameters of
    // run(), which keeps the closures alive while their coroutines execute inside io.run().
    asio::co_spawn(io, script(peer), asio::detached);
    asio::co_spawn(io, client(*this), [&](std::exception_ptr e) {
      outcome = "ok";
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const Error& error) {
          outcome = error.debug();
        } catch (const std::exception& other) {
          outcome = std::string("unexpected exception: ") + other.what();
        }
      }
      // The script may still be waiting for another packet when the client ends; stopping the
      // context lets io.run() return regardless.
      io.stop();
    });
    io.run();
    return outcome;
  }
};

// Peer script: reads INIT, checks it, sends the given raw bytes.
std::function<asio::awaitable<void>(Peer&)> hello_then(Bytes raw, bool close_after) {
  // The bytes and the flag are captured by copy because the returned function runs after
  // hello_then() has returned.
  return [raw, close_after](Peer& peer) -> asio::awaitable<void> {
    auto init = co_await peer.read_packet();
    // INIT without its length field: type 1, then the uint32 version 3. It carries no request id.
    EXPECT_EQ(*init, (Bytes{1, 0, 0, 0, 3}));
    co_await peer.send_raw(raw);
    if (close_after) peer.close();
  };
}

// The client that start() returns is discarded at the end of the statement, so the outcome
// reflects start-up alone.
asio::awaitable<void> just_start(Harness& h) { co_await start(h.io.get_executor(), h.stream()); }

TEST(SftpClientStart, RefusesBadHellos) {
  // Just a length field, 0x1001, with no body behind it: the refusal has to come from the
  // announced length, not from bytes received.
  Bytes too_long = {0, 0, 0x10, 0x01};  // 4097
  // Fills the hello to exactly the limit: 5 bytes of type and version, 8 for two string length
  // fields, 3 for "pad", and 4080 of data make 4096. Together with the 4097 case it pins the
  // boundary from both sides.
  Bytes padded_4096 = version_packet(3, {{"pad", std::string(4096 - 5 - 8 - 3, 'x')}});
  // The truncated hello announces 9 bytes and delivers 3, so it relies on the peer closing
  // afterwards. The broken extension pair is framed correctly but holds a string that claims 9
  // bytes and has one, which is a format error and not an end of stream.
  struct Case {
    const char* name;
    Bytes raw;
    std::string expected;
  } cases[] = {
      {"version 2", framed(version_packet(2)), "UnsupportedSftpProtocol { version: 2 }"},
      {"version 4", framed(version_packet(4)), "UnsupportedSftpProtocol { version: 4 }"},
      {"hello longer than 4096", too_long, "SftpServerHelloMsgTooLong { len: 4097 }"},
      {"hello of exactly 4096", framed(padded_4096), "ok"},
      {"status instead of version", framed(status_packet(0, 0)),
       "FormatError(\"Invalid packet type\")"},
      {"truncated hello then end", Bytes{0, 0, 0, 9, 2, 0, 0},
       "IOError(Custom { kind: UnexpectedEof, error: \"the SFTP stream ended\" })"},
      {"broken extension pair", framed(Bytes{2, 0, 0, 0, 3, 0, 0, 0, 9, 'x'}),
       "FormatError(\"Version packet is truncated\")"},
  };
  for (auto& c : cases) {
    // A fresh Harness for each case, since a run uses up the client's stream and stops the
    // io_context.
    Harness h;
    EXPECT_EQ(h.run(just_start, hello_then(c.raw, true)), c.expected) << c.name;
  }
}

// Start-up against a peer announcing `ext`; answers a limits request with `limits_reply` (built
// from its id), then one OPENDIR with a handle; returns the outcome and the packets received.
struct StartResult {
  std::string outcome;
  std::vector<Bytes> received;
};
StartResult start_with(std::vector<std::pair<std::string, std::string>> ext,
                       std::function<Bytes(std::uint32_t)> limits_reply) {
  Harness h;
  auto script = [&](Peer& peer) -> asio::awaitable<void> {
    // INIT is consumed before the loop because it has no request id to answer.
    co_await peer.read_packet();
    co_await peer.send(version_packet(3, ext));
    // Answers by packet type, 200 for an extended request and 11 for OPENDIR, and echoes the id
    // found in the packet. The script therefore works whether or not a limits request comes before
    // the OPENDIR.
    while (auto packet = co_await peer.read_packet()) {
      if ((*packet)[0] == 200) co_await peer.send(limits_reply(request_id(*packet)));
      if ((*packet)[0] == 11) co_await peer.send(handle_packet(request_id(*packet), "h"));
    }
  };
  auto client = [](Harness& h) -> asio::awaitable<void> {
    auto c = co_await start(h.io.get_executor(), h.stream());
    // An OPENDIR after start-up shows that the session is usable and that a limits reply, if there
    // was one, did not upset the routing of later answers.
    EXPECT_EQ(co_await c->opendir("/"), "h");
  };
  std::string outcome = h.run(client, script);
  return {outcome, h.peer.received};
}

Bytes limits_packet(std::uint32_t id) {
  Bytes b;
  wire::Writer w(b);
  w.byte(201);
  w.u32(id);
  // Four uint64 values follow the id, 37 bytes in all. The "short reply" case below stops after
  // the first byte of the first value.
  for (std::uint64_t v : {262144u, 261120u, 261120u, 1024u}) w.u64(v);
  return b;
}

TEST(SftpClientStart, AsksForLimitsOnlyWhenAnnounced) {
  Bytes limits_request = {200, 0, 0, 0, 0, 0, 0, 0, 18};
  std::string name = "limits@openssh.com";
  limits_request.insert(limits_request.end(), name.begin(), name.end());

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> ext;
    std::function<Bytes(std::uint32_t)> reply;
    std::string expected;
    // How many extended requests the peer should see. It is 1 only where the name matches in full
    // and its data is "1"; version "2" or the name without its suffix must give 0 and still end in
    // "ok". A refused or short reply to the request fails the run.
    int limits_requests;
  } cases[] = {
      {"announced",
       {{"posix-rename@openssh.com", "1"}, {"limits@openssh.com", "1"}},
       limits_packet,
       "ok",
       1},
      {"not announced", {{"posix-rename@openssh.com", "1"}}, limits_packet, "ok", 0},
      {"other version", {{"limits@openssh.com", "2"}}, limits_packet, "ok", 0},
      {"without suffix", {{"limits", "1"}}, limits_packet, "ok", 0},
      {"refused",
       {{"limits@openssh.com", "1"}},
       [](std::uint32_t id) { return status_packet(id, 8, "nope", "en"); },
       "SftpError(OpUnsupported, Err Message: nope, Language Tag: en)",
       1},
      {"short reply",
       {{"limits@openssh.com", "1"}},
       [](std::uint32_t id) { return Bytes{201, 0, 0, 0, static_cast<std::uint8_t>(id), 0}; },
       "FormatError(\"Limits reply is truncated\")",
       1},
  };
  for (auto& c : cases) {
    StartResult r = start_with(c.ext, c.reply);
    EXPECT_EQ(r.outcome, c.expected) << c.name;
    int requests = 0;
    for (const Bytes& p : r.received) {
      if (p[0] == 200) {
        ++requests;
        EXPECT_EQ(p, limits_request) << c.name;
      }
    }
    EXPECT_EQ(requests, c.limits_requests) << c.name;
  }
}

// One request of a ready session, answered by `reply` (raw bytes, built from the request id).
using Operation = std::function<asio::awaitable<void>(Client&)>;
// The hello announces no extensions, so no limits request comes first and the operation's own
// request is the one answered. The reply is sent raw, so each case supplies its own length field,
// right or wrong.
std::string one_request(Operation op, std::function<Bytes(std::uint32_t)> reply,
                        bool close_after = false) {
  Harness h;
  auto script = [&](Peer& peer) -> asio::awaitable<void> {
    co_await peer.read_packet();
    co_await peer.send(version_packet(3));
    // If the client ends the stream without sending a request there is no id to answer, and the
    // script goes on without a reply.
    if (auto packet = co_await peer.read_packet())
      co_await peer.send_raw(reply(request_id(*packet)));
    if (close_after) peer.close();
  };
  auto client = [&](Harness& h) -> asio::awaitable<void> {
    auto c = co_await start(h.io.get_executor(), h.stream());
    co_await op(*c);
  };
  return h.run(client, script);
}

// These wrappers give the requests one common signature and drop their results, so a case sees
// just success or the error. The handle "h" given to readdir was never opened, which does not
// matter to a scripted peer.
asio::awaitable<void> opendir_op(Client& c) { co_await c.opendir("/d"); }
asio::awaitable<void> readdir_op(Client& c) { co_await c.readdir("h"); }
asio::awaitable<void> remove_op(Client& c) { co_await c.remove("/f"); }
asio::awaitable<void> rmdir_op(Client& c) { co_await c.rmdir("/d"); }

TEST(SftpClientRequest, ReportsBadAnswers) {
  const std::string pseudo =
      "FormatError(\"Server MUST NOT return SSH_FX_NO_CONNECTION or SSH_FX_CONNECTION_LOST for they "
      "are pseudo-error that can only be generated locally.\")";
  // Returns a reply builder. The inner lambda copies code, msg and lang because it is called after
  // this one has returned.
  auto status = [](std::uint32_t code, std::string msg, std::string lang = "") {
    return [=](std::uint32_t id) { return framed(status_packet(id, code, msg, lang)); };
  };
  auto handle_of = [](std::size_t n) {
    return [=](std::uint32_t id) { return framed(handle_packet(id, std::string(n, 'h'))); };
  };
  struct Case {
    const char* name;
    Operation op;
    // The id is known only once the request arrives, so replies are functions of it. The cases
    // that write it as a single low byte rely on ids below 256. In "unknown response id" the
    // request has id 0, so the answer carries 0 + 7 = 7.
    std::function<Bytes(std::uint32_t)> reply;
    std::string expected;
    // Set for the truncated response, which announces 40 bytes and sends 6: without the close the
    // client would go on waiting for the rest. The oversized case needs none, because its length
    // field alone, 0x00040401 = 263169, is one above the limit.
    bool close_after = false;
  } cases[] = {
      {"ok status", remove_op, status(0, ""), "ok"},
      {"missing file", rmdir_op, status(2, "No such file"),
       "SftpError(NoSuchFile, Err Message: No such file, Language Tag: )"},
      {"denied", remove_op, status(3, "Permission denied", "en"),
       "SftpError(PermDenied, Err Message: Permission denied, Language Tag: en)"},
      {"failure", rmdir_op, status(4, "Failure"),
       "SftpError(Failure, Err Message: Failure, Language Tag: )"},
      {"bad message", opendir_op, status(5, "x"),
       "SftpError(BadMessage, Err Message: x, Language Tag: )"},
      {"unsupported", opendir_op, status(8, "x"),
       "SftpError(OpUnsupported, Err Message: x, Language Tag: )"},
      {"code above 8", remove_op, status(9, "x"),
       "SftpError(Unknown, Err Message: x, Language Tag: )"},
      {"control characters", remove_op, status(4, "a\x1b[2Jb\n", "e\tn"),
       "SftpError(Failure, Err Message: a\\u{1b}[2Jb\\u{a}, Language Tag: e\\u{9}n)"},
      {"no connection", remove_op, status(6, "x"), pseudo},
      {"connection lost", opendir_op, status(7, "x"), pseudo},
      {"end of directory", readdir_op, status(1, "EOF"), "ok"},
      {"end of file for opendir", opendir_op, status(1, "EOF"),
       "InvalidResponse(\"Unexpected status end of file\")"},
      {"ok for opendir", opendir_op, status(0, ""), "InvalidResponse(\"Unexpected status Ok\")"},
      {"handle for remove", remove_op, handle_of(1),
       "InvalidResponse(\"Unexpected Handle response\")"},
      {"handle of 256 bytes", opendir_op, handle_of(256), "ok"},
      {"handle of 257 bytes", opendir_op, handle_of(257), "HandleTooLong"},
      {"unknown packet type", opendir_op,
       [](std::uint32_t id) {
         return framed({150, 0, 0, 0, static_cast<std::uint8_t>(id)});
       },
       "FormatError(\"Invalid packet type\")"},
      {"status without texts", remove_op,
       [](std::uint32_t id) {
         return framed({101, 0, 0, 0, static_cast<std::uint8_t>(id), 0, 0, 0, 0});
       },
       "FormatError(\"Status packet is truncated\")"},
      {"name claiming 2^32-1 entries", readdir_op,
       [](std::uint32_t id) {
         // The count claims 4294967295 entries while four bytes follow it, so the expected error
         // comes from comparing the count with the packet's size.
         return framed(
             {104, 0, 0, 0, static_cast<std::uint8_t>(id), 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
       },
       "FormatError(\"Name count exceeds the packet\")"},
      {"response too short for an id", opendir_op,
       [](std::uint32_t) { return Bytes{0, 0, 0, 3, 102, 0, 0}; },
       "FormatError(\"Response is too short to carry a request id\")"},
      {"empty response", remove_op,
       [](std::uint32_t) {
         return Bytes{0, 0, 0, 0};
       },
       "FormatError(\"Response is too short to carry a request id\")"},
      {"unknown response id", opendir_op,
       [](std::uint32_t id) { return framed(handle_packet(id + 7, "h")); },
       "InvalidResponseId { response_id: 7 }"},
      {"oversized response", opendir_op,
       [](std::uint32_t) {
         return Bytes{0, 0x04, 0x04, 0x01};
       },
       "FormatError(\"Response of 263169 bytes is longer than the limit of 263168 bytes\")"},
      {"truncated response then end", readdir_op,
       [](std::uint32_t id) {
         return Bytes{0, 0, 0, 40, 104, 0, 0, 0, static_cast<std::uint8_t>(id), 0};
       },
       "IOError(Custom { kind: UnexpectedEof, error: \"the SFTP stream ended\" })", true},
  };
  for (auto& c : cases) EXPECT_EQ(one_request(c.op, c.reply, c.close_after), c.expected) << c.name;
}

// A NAME reply with every version 3 attribute decodes field by field.
TEST(SftpClientRequest, DecodesNameEntries) {
  Bytes name;
  wire::Writer w(name);
  w.byte(104);
  w.u32(0);  // patched below
  w.u32(2);
  w.string(std::string_view("a.log"));
  w.string(std::string_view("-rw-r--r-- 1 u g 5 a.log"));
  // The flags announce which fields follow, in this order: size, uid and gid, permissions, access
  // and modification times, and extended pairs. The writes below must match them, or the decoder
  // would read later fields from the wrong place.
  w.u32(0x1 | 0x2 | 0x4 | 0x8 | 0x80000000);
  w.u64(5);
  w.u32(1000);
  w.u32(1001);
  w.u32(0100644);
  w.u32(11);
  w.u32(12);
  // The number of extended pairs, here one, comes before the pairs themselves.
  w.u32(1);
  w.string(std::string_view("k@x"));
  w.string(std::string_view("v"));
  // A name that is not valid UTF-8 must come back byte for byte.
  w.string(std::string_view("\xff"));
  w.string(std::string_view(""));
  // No flags, so no attribute fields follow; the optionals checked for this entry must stay empty
  // and not become zero.
  w.u32(0);
  std::vector<DirEntry> got;
  auto op = [&](Client& c) -> asio::awaitable<void> { got = co_await c.readdir("h"); };
  auto reply = [&](std::uint32_t id) {
    Bytes b = name;
    // The type is at index 0 and the big-endian id at 1 to 4, so index 4 is its low byte. This is
    // enough for ids below 256.
    b[4] = static_cast<std::uint8_t>(id);
    return framed(b);
  };
  ASSERT_EQ(one_request(op, reply), "ok");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].filename, "a.log");
  EXPECT_EQ(got[0].attrs.size, 5u);
  EXPECT_EQ(got[0].attrs.uid, 1000u);
  EXPECT_EQ(got[0].attrs.gid, 1001u);
  EXPECT_EQ(got[0].attrs.permissions, 0100644u);
  EXPECT_EQ(got[0].attrs.atime, 11u);
  EXPECT_EQ(got[0].attrs.mtime, 12u);
  ASSERT_EQ(got[0].attrs.extended.size(), 1u);
  EXPECT_EQ(got[0].attrs.extended[0], (std::pair<std::string, std::string>("k@x", "v")));
  EXPECT_EQ(got[1].filename, "\xff");
  EXPECT_FALSE(got[1].attrs.size || got[1].attrs.uid || got[1].attrs.permissions ||
               got[1].attrs.atime);
}

// A broken session fails every waiter with the same error, and every later request at once.
TEST(SftpClientSession, FailureReachesEveryWaiter) {
  Harness h;
  auto script = [](Peer& peer) -> asio::awaitable<void> {
    co_await peer.read_packet();
    co_await peer.send(version_packet(3));
    // Both requests are read before anything is sent, so two callers are waiting when the bad
    // answer arrives. Its id, 99, belongs to neither.
    co_await peer.read_packet();
    co_await peer.read_packet();
    co_await peer.send(status_packet(99, 0));
  };
  std::vector<std::string> errors;
  // Turns a task's ending into a text and swallows the Error, so the client coroutine can go on to
  // its next request after a failure.
  auto record = [&](asio::awaitable<void> task) -> asio::awaitable<void> {
    try {
      co_await std::move(task);
      errors.push_back("ok");
    } catch (const Error& e) {
      errors.push_back(e.debug());
    }
  };
  auto client = [&](Harness& h) -> asio::awaitable<void> {
    std::shared_ptr<Client> c = co_await start(h.io.get_executor(), h.stream());
    // Spawned, not awaited: the peer answers nothing until it has both requests, so awaiting this
    // one first would wait forever.
    asio::co_spawn(h.io, record(c->remove("/a")), asio::detached);
    co_await record(c->rmdir("/b"));
    c->close("h");  // ignored on a broken session
    // record() takes a task without a result, so the small coroutine drops the handle opendir()
    // would return. The peer has no script left for this request; the error must come from the
    // session's stored failure.
    co_await record(
        [](std::shared_ptr<Client> c) -> asio::awaitable<void> { co_await c->opendir("/c"); }(c));
  };
  EXPECT_EQ(h.run(client, script), "ok");
  std::string id_error = "InvalidResponseId { response_id: 99 }";
  EXPECT_EQ(errors, (std::vector<std::string>{id_error, id_error, id_error}));
}

// CLOSE is not awaited, goes out with the next request in one write, and its answer (arriving
// first, whatever it says) is consumed without disturbing the request after it.
TEST(SftpClientSession, CloseIsBatchedAndItsAnswerDropped) {
  Harness h;
  auto script = [](Peer& peer) -> asio::awaitable<void> {
    co_await peer.read_packet();
    co_await peer.send(version_packet(3));
    auto close = co_await peer.read_packet();
    auto opendir = co_await peer.read_packet();
    // A failure status, sent before the OPENDIR's answer: if it reached the next request,
    // opendir() would throw instead of returning "h2".
    co_await peer.send(status_packet(request_id(*close), 4, "ignored"));
    co_await peer.send(handle_packet(request_id(*opendir), "h2"));
  };
  auto client = [](Harness& h) -> asio::awaitable<void> {
    auto c = co_await start(h.io.get_executor(), h.stream());
    c->close("h1");
    EXPECT_EQ(co_await c->opendir("/next"), "h2");
  };
  EXPECT_EQ(h.run(client, script), "ok");
  ASSERT_EQ(h.writes->size(), 2u);  // INIT, then CLOSE and OPENDIR together
  // Splits the second write alone, which proves that both packets travelled in it: type 4 is CLOSE
  // and 11 is OPENDIR.
  auto packets = testing::split_packets({(*h.writes)[1]});
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0][0], 4);
  EXPECT_EQ(packets[1][0], 11);
  // Separate ids are what let the answer to the CLOSE be told apart from the OPENDIR's.
  EXPECT_NE(request_id(packets[0]), request_id(packets[1]));
}

// flush() sends a CLOSE that no request follows.
TEST(SftpClientSession, FlushSendsAQueuedClose) {
  Harness h;
  auto script = [](Peer& peer) -> asio::awaitable<void> {
    co_await peer.read_packet();
    co_await peer.send(version_packet(3));
    co_await peer.read_packet();
  };
  auto client = [](Harness& h) -> asio::awaitable<void> {
    auto c = co_await start(h.io.get_executor(), h.stream());
    c->close("h1");
    // The run stops as soon as this coroutine ends, so the queued CLOSE has to be written before
    // flush() returns.
    co_await c->flush();
  };
  EXPECT_EQ(h.run(client, script), "ok");
  ASSERT_EQ(h.writes->size(), 2u);
  EXPECT_EQ(testing::split_packets({(*h.writes)[1]}).at(0).at(0), 4);
}

// A stream whose writes wait while its gate is shut, as a channel without window does.
class GatedStream final : public wire::ByteStream {
 public:
  // The gate and the flag stay with the test, which must keep them alive for as long as the stream
  // is in use.
  GatedStream(std::unique_ptr<wire::ByteStream> inner, asio::steady_timer& gate, bool& shut)
      : inner_(std::move(inner)), gate_(gate), shut_(shut) {}
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    return inner_->read_some(into);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) override {
    // The flag is checked again after each wake-up, so a wake-up while the gate is still shut goes
    // back to waiting. redirect_error stores the cancellation in a variable; otherwise cancel()
    // would surface as an exception from the write.
    while (shut_) {
      asio::error_code cancelled;
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    co_await inner_->write_all(bytes);
  }

 private:
  std::unique_ptr<wire::ByteStream> inner_;
  asio::steady_timer& gate_;
  bool& shut_;
};

// flush() while the write loop is stuck in a write: it waits without spinning and returns once
// the queued CLOSE has been written.
TEST(SftpClientSession, FlushWaitsIdlyForABusyWriteLoop) {
  Harness h;
  // An expiry at the end of time means the timer does not fire by itself; a waiting write is woken
  // by cancel().
  asio::steady_timer gate(h.io, asio::steady_timer::time_point::max());
  // The gate starts open so that the handshake can complete, and is shut just before close().
  bool shut = false, flushing = false, flushed = false;
  auto script = [](Peer& peer) -> asio::awaitable<void> {
    co_await peer.read_packet();
    co_await peer.send(version_packet(3));
    co_await peer.read_packet();
  };
  // The context is driven by hand here and not through Harness::run(), because the test has to
  // look at the state while flush() is still waiting.
  asio::co_spawn(h.io, script(h.peer), asio::detached);
  std::string outcome = "not finished";
  auto client = [&]() -> asio::awaitable<void> {
    auto c =
        co_await start(h.io.get_executor(), std::make_unique<GatedStream>(h.stream(), gate, shut));
    shut = true;
    c->close("h1");
    flushing = true;
    co_await c->flush();
    flushed = true;
  };
  asio::co_spawn(h.io, client(), [&](std::exception_ptr e) { outcome = e ? "failed" : "ok"; });
  while (!flushing) h.io.run_one();
  // poll_one() runs a ready handler without blocking and returns 0 when there is none. An idle
  // flush() soon leaves nothing ready, while one that kept rescheduling itself would reach the cap
  // of 1000.
  std::size_t turns = 0;
  while (turns < 1000 && h.io.poll_one()) ++turns;
  EXPECT_LT(turns, 1000u) << "flush() keeps the executor busy while it waits";
  EXPECT_FALSE(flushed);
  shut = false;
  // The woken write runs in a later turn, finds shut false and goes through, which in turn lets
  // flush() return.
  gate.cancel();
  while (outcome == "not finished") h.io.run_one();
  EXPECT_EQ(outcome, "ok");
  EXPECT_TRUE(flushed);
  ASSERT_EQ(h.writes->size(), 2u);
  EXPECT_EQ(testing::split_packets({(*h.writes)[1]}).at(0).at(0), 4);
}

// A stream that fails: its own failure is reported as this client's IOError, in either
// direction; the error of a layer below passes unchanged.
class FailingStream final : public wire::ByteStream {
 public:
  FailingStream(bool fail_writes, std::exception_ptr error)
      : fail_writes_(fail_writes), error_(error) {}
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t>) override {
    std::rethrow_exception(error_);
    // Unreachable, but it makes the function a coroutine, so the error is raised when the read is
    // awaited and not at the call.
    co_return 0;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t>) override {
    if (fail_writes_) std::rethrow_exception(error_);
    co_return;
  }

 private:
  bool fail_writes_;
  std::exception_ptr error_;
};

TEST(SftpClientStart, ReportsTheStreamsOwnFailureAsIOError) {
  // The stream's own StreamError must come out as an IOError with the same kind and text, while an
  // ssh error must keep its own debug form.
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(
           wire::StreamError(IoError::custom("BrokenPipe", "the channel is closed"))),
       "IOError(Custom { kind: BrokenPipe, error: \"the channel is closed\" })"},
      {std::make_exception_ptr(ssh::error(ssh::Kind::PacketAuth)), "PacketAuth"},
  };
  // With true the first write, that of INIT, fails; with false the writes succeed and the failure
  // comes from a read.
  for (bool fail_writes : {true, false}) {
    for (const auto& [error, expected] : cases) {
      asio::io_context io;
      std::string outcome = "not finished";
      asio::co_spawn(io,
                     start(io.get_executor(), std::make_unique<FailingStream>(fail_writes, error)),
                     [&](std::exception_ptr e, std::shared_ptr<Client>) {
                       try {
                         if (e) std::rethrow_exception(e);
                         outcome = "ok";
                       } catch (const Error& thrown) {
                         outcome = thrown.debug();
                       }
                     });
      // No stop() is needed: with no pipe or peer involved, run() returns once start() has failed
      // and no work is left.
      io.run();
      EXPECT_EQ(outcome, expected) << (fail_writes ? "write" : "read");
    }
  }
}

}  // namespace
}  // namespace quarnel::sftp
