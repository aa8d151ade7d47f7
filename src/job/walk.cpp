#include "job/walk.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "base/escape.hpp"
#include "console/console.hpp"

namespace quarnel {

namespace {

enum class EntryType { None, Folder, File, Other };

struct TypeInfo {
  EntryType type;
  std::string_view name;  // shown in the unsupported-type warning
};

// The file-type bits of the permissions (mask 0xF000) decide; no permissions means no type.
TypeInfo entry_type(std::optional<std::uint32_t> permissions) {
  if (!permissions) return {EntryType::None, {}};
  switch (*permissions & 0xF000) {
    case 0x0000: return {EntryType::None, {}};
    case 0x4000: return {EntryType::Folder, {}};
    case 0x8000: return {EntryType::File, {}};
    case 0xA000: return {EntryType::Other, "Symlink"};
    case 0x1000: return {EntryType::Other, "FIFO"};
    case 0x2000: return {EntryType::Other, "CharacterDevice"};
    case 0x6000: return {EntryType::Other, "BlockDevice"};
    case 0xC000: return {EntryType::Other, "Socket"};
    default: return {EntryType::Other, "Unknown"};
  }
}

// A folder's listing as the walk keeps it until every entry is handled: the name (in one buffer
// for the whole folder), the type bits and the size. Each NAME batch is reduced to this as it
// arrives, so long names and other attributes of a huge folder are never all held at once.
class Listing {
 public:
  struct Entry {
    std::size_t name_begin, name_size;
    std::uint64_t size;  // 0 when absent
    std::optional<std::uint32_t> permissions;
  };

  void add(const std::vector<sftp::DirEntry>& batch) {
    for (const sftp::DirEntry& e : batch) {
      entries_.push_back(
          {names_.size(), e.filename.size(), e.attrs.size.value_or(0), e.attrs.permissions});
      names_ += e.filename;
    }
  }
  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view name(const Entry& e) const {
    return std::string_view(names_).substr(e.name_begin, e.name_size);
  }

 private:
  std::vector<Entry> entries_;
  std::string names_;
};

// Closes the folder handle on every way out; the answer is not awaited.
class HandleGuard {
 public:
  HandleGuard(sftp::Client& client, std::string handle)
      : client_(client), handle_(std::move(handle)) {}
  ~HandleGuard() {
    try {
      client_.close(handle_);
    } catch (...) {
      // The client is already broken; the error that broke it is the one reported.
    }
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  const std::string& handle() const { return handle_; }

 private:
  sftp::Client& client_;
  std::string handle_;
};

// Whether a listed name can address an entry of the folder it was listed in. Joined to the
// folder's path, a name holding "/" would address a path in another folder (above it, with ".."),
// one holding NUL a shorter path (servers written in C end the path there), and the empty name the
// folder itself.
bool is_entry_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// One "Matched: " line; the buffer is reused, so a long walk does not build a new line per match.
// The job runs on one thread.
void print_match(std::string_view path) {
  static std::string line;
  line.assign("Matched: ");
  line += debug_quote(path);
  line += '\n';
  console::out(line);
}

// What every level of one walk shares. One reference to it is all that each level's coroutine
// keeps of it.
struct Walk {
  sftp::Client& client;
  std::size_t root_size;  // the first root_size bytes of every path are the user's own root; the
                          // rest came from the server
  Pattern* pattern;
  SearchResult& result;
  Progress& progress;
};

// Walks one folder, appending to the walk's result in deletion order: each file as it is met, a
// subfolder's whole subtree, then the subfolder itself. Returns whether the folder keeps entries.
// Appending to the one result of the whole walk gives the same order as collecting per folder and
// moving each sub-result into its parent, without moving anything.
asio::awaitable<bool> walk_into(Walk& walk, const std::string& folder) {
  auto& [client, root_size, pattern, result, progress] = walk;
  console::flush();
  progress.listing(folder);
  progress.matched_size(result.total_size);
  bool keeps_entries = false;
  HandleGuard guard(client, co_await client.opendir(folder));

  Listing listing;
  for (;;) {
    std::vector<sftp::DirEntry> batch = co_await client.readdir(guard.handle());
    if (batch.empty()) break;
    progress.listed(batch.size());
    listing.add(batch);
  }

  std::string path;
  for (const Listing::Entry& entry : listing.entries()) {
    const std::string_view name = listing.name(entry);
    if (!is_valid_utf8(name) || !is_entry_name(name)) {
      console::err("Warning: Invalid file/folder name: " + escape_controls(name) + "\n");
      keeps_entries = true;
      continue;
    }
    if (name == "." || name == "..") {
      progress.not_an_entry();
      continue;
    }

    // The empty folder text is the server's start folder, where entries go by their bare names:
    // "" + "/" + name would address the server's root instead.
    path.assign(folder);
    if (!folder.empty()) path += '/';
    path += name;
    const TypeInfo type = entry_type(entry.permissions);
    switch (type.type) {
      case EntryType::None: keeps_entries = true; break;
      case EntryType::Folder: {
        const bool sub_keeps = co_await walk_into(walk, path);
        keeps_entries |= sub_keeps;
        result.add(MatchedEntry::Kind::Folder, path, sub_keeps);
        break;
      }
      case EntryType::File:
        if (!pattern || pattern->matches(path)) {
          print_match(path);
          progress.matched();
          result.total_size += entry.size;
          result.add(MatchedEntry::Kind::File, path);
        } else {
          keeps_entries = true;
        }
        break;
      case EntryType::Other:
        console::err("Warning: Unsupported file type FileType(" + std::string(type.name) +
                     ") for file " + path.substr(0, root_size) +
                     escape_controls(std::string_view(path).substr(root_size)) + "\n");
        keeps_entries = true;
        break;
    }
  }
  co_return keeps_entries;
}

}  // namespace

std::string_view PathStore::add(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > capacity_ - used_) {
    capacity_ = std::max(kBlockSize, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::copy(text.begin(), text.end(), at);
  used_ += text.size();
  return std::string_view(at, text.size());
}

asio::awaitable<SearchResult> search(std::shared_ptr<sftp::Client> client, std::string root,
                                     std::shared_ptr<Pattern> pattern, Progress& progress) {
  console::err("Searching files under " + debug_quote_path(root) + " ...\n");
  std::exception_ptr failure;
  SearchResult result;
  try {
    result = co_await walk_folder(client, std::move(root), std::move(pattern), progress);
  } catch (...) {
    failure = std::current_exception();
  }
  // The folders' CLOSE requests wait for the next request; after the last folder none may come.
  co_await client->flush();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

asio::awaitable<SearchResult> walk_folder(std::shared_ptr<sftp::Client> client, std::string folder,
                                          std::shared_ptr<Pattern> pattern, Progress& progress) {
  SearchResult result;
  Walk walk{*client, folder.size(), pattern.get(), result, progress};
  result.keeps_entries = co_await walk_into(walk, folder);
  progress.matched_size(result.total_size);
  co_return result;
}

}  // namespace quarnel
