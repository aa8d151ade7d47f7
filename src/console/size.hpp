#pragma once
// Byte counts as text in binary units: "0 B", "1.00 KiB", "117.74 MiB".

#include <string>

namespace quarnel {

// A byte count that a sum of 64-bit sizes cannot overflow.
__extension__ typedef unsigned __int128 ByteCount;

std::string format_size(ByteCount bytes);

}  // namespace quarnel
