#pragma once
// The summary of a search and the deletion pass over its entries.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "job/progress.hpp"
#include "job/walk.hpp"
#include "pattern/pattern.hpp"
#include "sftp/client.hpp"

namespace quarnel {

// One line on standard output: the counts and total size, or a "No files found" line.
void print_summary(const SearchResult& result, const std::optional<std::string>& prefix,
                   const Pattern* pattern);

// Removes the entries in list order, one request at a time, reporting progress per 1000 entries;
// the first failure ends the pass with the text error "Error deleting file/folder: ...".
asio::awaitable<void> delete_matches(sftp::Client& client, const SearchResult& result,
                                     Progress& progress);

}  // namespace quarnel
