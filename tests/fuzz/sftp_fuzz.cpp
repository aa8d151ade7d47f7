// The SFTP response decoders (draft-ietf-secsh-filexfer-02): VERSION with extension pairs,
// STATUS, HANDLE, NAME with attributes, ATTRS and the limits@openssh.com EXTENDED_REPLY. The
// first input byte picks the decoder; the rest is the packet after its length (VERSION) or after
// its type and request id (the others). Every error, and the error a status stands for, is
// rendered in both of its printed forms.

#include "base/error.hpp"
#include "fuzz_input.hpp"
#include "sftp/protocol.hpp"

namespace {

using namespace quarnel;
namespace protocol = sftp::protocol;

void decode(std::uint8_t which, wire::Reader& in) {
  switch (which % 6) {
    case 0: protocol::decode_version(in); break;
    case 1: {
      auto status = protocol::decode_status(in);
      if (status.code != protocol::kOk && status.code != protocol::kEof) {
        auto failure = protocol::status_failure(status);
        failure.debug();
        failure.display();
      }
      break;
    }
    case 2: protocol::decode_handle(in); break;
    case 3: protocol::decode_name(in); break;
    case 4: protocol::decode_attributes(in); break;
    case 5: protocol::decode_limits(in); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  std::uint8_t which = input.byte();
  wire::Reader in(input.rest());
  try {
    decode(which, in);
  } catch (const Error& e) {
    e.debug();
    e.display();
  }
  return 0;
}
