/*
 * Walks a remote folder over SFTP, prints the files that match and returns what could be deleted,
 * with its total size. search() announces the root and hands it to walk_folder(), which reads a
 * whole listing, sorts entries by their permission bits and calls itself for subfolders. Each call
 * merges the subfolder's result into its own, so entries, sizes and the mark for things that must
 * stay travel up to the root.
 */
#include "walk.hpp"

#include <iterator>
#include <optional>
#include <string_view>

#include "console.hpp"
#include "escape.hpp"

namespace quarnel {

namespace {

enum class EntryType { None, Folder, File, Other };

struct TypeInfo {
  EntryType type;
  std::string_view name;  // shown in the unsupported-type warning
};

// The file-type bits of the permissions (mask 0xF000) decide; no permissions means no type.
TypeInfo entry_type(const sftp::Attributes& attrs) {
  // None makes the walk keep the entry without a warning, unlike Other.
  if (!attrs.permissions) return {EntryType::None, {}};
  // Masks off the access bits: 0x41ED (octal 040755) gives 0x4000, a folder, and 0x81A4 (octal
  // 0100644) gives 0x8000, a file.
  switch (*attrs.permissions & 0xF000) {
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

// Closes the folder handle on every way out; the answer is not awaited.
class HandleGuard {
 public:
  HandleGuard(sftp::Client& session, std::string handle)
      : session_(session), handle_(std::move(handle)) {}
  ~HandleGuard() {
    try {
      session_.close(handle_);
    } catch (...) {
      // The session is already broken; the error that broke it is the one reported.
    }
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  const std::string& handle() const { return handle_; }

 private:
  // A reference, so the client must outlive the guard; walk_folder's own `session` parameter
  // ensures that.
  sftp::Client& session_;
  std::string handle_;
};

// One "Matched: " line; the buffer is reused, so a long walk does not build a new line per match.
// The job runs on one thread.
void print_match(const std::string& path) {
  static std::string line;
  line.assign("Matched: ");
  line += debug_quote(path);
  line += '\n';
  console::out(line);
}

// An empty target takes over the source's storage whole; otherwise the elements are moved one by
// one onto the end, keeping their order.
template <typename T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
}

}  // namespace

asio::awaitable<SearchResult> search(std::shared_ptr<sftp::Client> session, std::string root,
                                     std::shared_ptr<const Pattern> pattern) {
  console::err("Searching files under " + debug_quote_path(root) + " ...\n");
  co_return co_await walk_folder(std::move(session), std::move(root), std::move(pattern));
}

// Parameters are held by value because the coroutine outlives the call expression. Errors from
// opendir() or readdir() are not caught, so one failing folder ends the whole walk.
asio::awaitable<SearchResult> walk_folder(std::shared_ptr<sftp::Client> session, std::string folder,
                                          std::shared_ptr<const Pattern> pattern) {
  console::flush();
  SearchResult result;
  // If opendir() throws, no guard exists and there is nothing to close.
  HandleGuard guard(*session, co_await session->opendir(folder));

  std::vector<sftp::DirEntry> listing;
  for (;;) {
    std::vector<sftp::DirEntry> batch = co_await session->readdir(guard.handle());
    // An empty batch marks the end of the listing.
    if (batch.empty()) break;
    append(listing, std::move(batch));
  }

  for (sftp::DirEntry& entry : listing) {
    const std::string& name = entry.filename;
    if (!is_valid_utf8(name)) {
      console::err("Warning: Invalid file/folder name: " + escape_controls(name) + "\n");
      result.keeps_entries = true;
      continue;
    }
    // Skipped without setting keeps_entries, or a folder listing them could never be removed;
    // following them would walk in circles or climb out of the root.
    if (name == "." || name == "..") continue;

    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append("/").append(name);
    const TypeInfo type = entry_type(entry.attrs);
    switch (type.type) {
      case EntryType::None:
        result.keeps_entries = true;
        break;
      case EntryType::Folder: {
        SearchResult sub = co_await walk_folder(session, path, pattern);
        // Contents first, then the folder itself: for a matching /r/a/x the entries are /r/a/x,
        // then /r/a.
        append(result.entries, std::move(sub.entries));
        result.total_size += sub.total_size;
        // One kept file in /r/a/b marks b, a and the result for /r.
        result.keeps_entries |= sub.keeps_entries;
        result.entries.push_back({MatchedEntry::Kind::Folder, std::move(path), sub.keeps_entries});
        break;
      }
      case EntryType::File:
        // A null pattern matches every file; otherwise the full path is tested, not just the name.
        if (!pattern || pattern->matches(path)) {
          print_match(path);
          // A file whose size the server left out counts as 0 bytes but is still listed.
          result.total_size += entry.attrs.size.value_or(0);
          result.entries.push_back({MatchedEntry::Kind::File, std::move(path), false});
        } else {
          result.keeps_entries = true;
        }
        break;
      case EntryType::Other:
        console::err("Warning: Unsupported file type FileType(" + std::string(type.name) +
                     ") for file " + escape_controls(path) + "\n");
        result.keeps_entries = true;
        break;
    }
  }
  co_return result;
}

}  // namespace quarnel
