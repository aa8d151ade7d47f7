/*
 * Prints what a search found and removes it over SFTP. delete_matches goes through the entries in
 * the order of the result, which must list a folder's contents before the folder, because rmdir
 * expects an empty one. Each removal is awaited before the next is sent, so a failure leaves the
 * earlier entries removed and the later ones untouched.
 */
#include "job/purge.hpp"

#include <algorithm>
#include <cstddef>

#include "base/error.hpp"
#include "base/escape.hpp"
#include "console/console.hpp"
#include "console/size.hpp"

namespace quarnel {

namespace {

constexpr std::size_t batch_size = 1000;

// Sends the one removal request of the entry's kind. A folder that still holds entries that stay
// is refused here rather than sent to a server that might remove it with its contents.
asio::awaitable<void> remove_entry(sftp::Client& client, const MatchedEntry& entry) {
  // keeps_entries matters for folders only, so files are tested first.
  if (entry.kind == MatchedEntry::Kind::File) {
    co_await client.remove(entry.path);
  } else if (entry.keeps_entries) {
    throw Error::message("folder " + std::string(entry.path) +
                         " still holds entries that were not matched, so it is not removed");
  } else {
    co_await client.rmdir(entry.path);
  }
}

}  // namespace

void print_summary(const SearchResult& result, const std::optional<std::string>& prefix,
                   const Pattern* pattern) {
  if (!result.entries.empty()) {
    const auto files = static_cast<std::size_t>(
        std::count_if(result.entries.begin(), result.entries.end(),
                      [](const MatchedEntry& e) { return e.kind == MatchedEntry::Kind::File; }));
    // Entries are either files or folders, so the folder count is the remainder: 7 entries with 5
    // files print as 5 files in 2 folders.
    console::out("Matched " + std::to_string(files) + " files in " +
                 std::to_string(result.entries.size() - files) + " folders (" +
                 format_size(result.total_size) + ")\n");
    return;
  }
  std::string line = "No files found";
  if (prefix) line += " in directory " + debug_quote(*prefix);
  if (pattern) line += " matching regex " + pattern->source;
  console::out(line + "\n");
}

asio::awaitable<void> delete_matches(sftp::Client& client, const SearchResult& result,
                                     Progress& progress) {
  const auto& entries = result.entries;
  for (std::size_t done = 0; done < entries.size();) {
    // For 2500 entries the batches are 1000, 1000 and 500, announced with 2500, 1500 and 500
    // remaining.
    const std::size_t count = std::min(batch_size, entries.size() - done);
    console::out("Deleting " + std::to_string(count) + " files/folders (out of " +
                 std::to_string(entries.size() - done) + " remaining)...");
    console::flush();
    // Must come before the batch's first removed() call, as it records the current removed count
    // as the batch's start.
    progress.deleting(count, entries.size());
    for (std::size_t i = done; i < done + count; ++i) {
      // The error is copied out so that the handler ends before the new one is thrown. Exceptions
      // of other types pass through unchanged, without the " failed." text.
      std::optional<Error> failure;
      try {
        co_await remove_entry(client, entries[i]);
      } catch (const Error& error) {
        failure = error;
      }
      if (failure) {
        console::out(" failed.\n");
        throw Error::message("Error deleting file/folder: " + failure->display());
      }
      progress.removed();
    }
    console::out(" done.\n");
    done += count;
  }
}

}  // namespace quarnel
