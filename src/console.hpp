#pragma once
// Console output of the job. Standard output is fully buffered, so a long list of matches costs few
// writes; it is flushed before anything goes to standard error (lines stay in order), before the
// job waits on the network, and at exit.

#include <string_view>

namespace quarnel::console {

void out(std::string_view text);
void err(std::string_view text);  // flushes standard output first
void flush();

}  // namespace quarnel::console
