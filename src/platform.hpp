#pragma once
// What the program asks of the operating system in a different way on Linux and on Windows; one
// source file per system (platform_posix.cpp, platform_windows.cpp).

#include <string>

namespace quarnel::platform {

// Readies the process before anything is written.
void prepare_process();

// The operating system's text for one of its error numbers.
std::string os_error_text(int code);

}  // namespace quarnel::platform
