#pragma once
// The depth-first walk of the remote tree: prints matching files, collects what a deletion would
// remove.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/size.hpp"
#include "job/progress.hpp"
#include "pattern/pattern.hpp"
#include "sftp/client.hpp"

namespace quarnel {

// Texts packed end to end in blocks that never move: a million collected paths cost about their
// own bytes, with no per-path allocation. Views handed out stay valid while the store lives
// (moving the store keeps them valid too).
class PathStore {
 public:
  std::string_view add(std::string_view text);

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0, capacity_ = 0;  // of the last block
};

struct MatchedEntry {
  enum class Kind : std::uint8_t { File, Folder };
  // The full path as the walk built it; it points into the owning SearchResult's store (or at
  // text that outlives the entry).
  std::string_view path;
  Kind kind;
  // A folder in which the walk saw entries that stay (unmatched files, skipped entries, or such a
  // folder below it). It must never be sent a removal: some servers remove a non-empty folder with
  // everything in it.
  bool keeps_entries = false;
};

// Entries in deletion order: every folder after everything beneath it. The root is never an entry.
// Move-only: the entries' paths live in its own store.
struct SearchResult {
  SearchResult() = default;
  SearchResult(SearchResult&&) = default;
  SearchResult& operator=(SearchResult&&) = default;
  SearchResult(const SearchResult&) = delete;
  SearchResult& operator=(const SearchResult&) = delete;

  // Appends an entry with its own copy of `path`.
  void add(MatchedEntry::Kind kind, std::string_view path, bool keeps_entries = false) {
    entries.push_back({paths.add(path), kind, keeps_entries});
  }

  std::deque<MatchedEntry> entries;  // no reallocation peak as a huge list grows
  ByteCount total_size = 0;
  // The walked folder itself holds entries that stay (see MatchedEntry::keeps_entries).
  bool keeps_entries = false;
  PathStore paths;
};

// Prints the start line and walks the root.
asio::awaitable<SearchResult> search(std::shared_ptr<sftp::Client> client, std::string root,
                                     std::shared_ptr<Pattern> pattern, Progress& progress);

asio::awaitable<SearchResult> walk_folder(std::shared_ptr<sftp::Client> client, std::string folder,
                                          std::shared_ptr<Pattern> pattern, Progress& progress);

}  // namespace quarnel
