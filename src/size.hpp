#pragma once
// Byte counts as text in binary units: "0 B", "1.00 KiB", "117.74 MiB".

#include <string>

namespace quarnel {

std::string format_size(unsigned __int128 bytes);

}  // namespace quarnel
