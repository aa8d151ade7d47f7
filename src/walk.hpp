#pragma once
// The depth-first walk of the remote tree: prints matching files, collects what a deletion would
// remove.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "sftp/client.hpp"
#include "size.hpp"

namespace quarnel {

struct MatchedEntry {
  enum class Kind { File, Folder };
  Kind kind;
  std::string path;
  // A folder in which the walk saw entries that stay (unmatched files, skipped entries, or such a
  // folder below it). It must never be sent a removal: some servers remove a non-empty folder with
  // everything in it.
  bool keeps_entries = false;
};

// Entries in deletion order: every folder after everything beneath it. The root is never an entry.
struct SearchResult {
  std::vector<MatchedEntry> entries;
  ByteCount total_size = 0;
  // The walked folder itself holds entries that stay (see MatchedEntry::keeps_entries).
  bool keeps_entries = false;
};

// Prints the start line and walks the root.
asio::awaitable<SearchResult> search(std::shared_ptr<sftp::Client> session, std::string root,
                                     std::shared_ptr<const Pattern> pattern);

asio::awaitable<SearchResult> walk_folder(std::shared_ptr<sftp::Client> session, std::string folder,
                                          std::shared_ptr<const Pattern> pattern);

}  // namespace quarnel
