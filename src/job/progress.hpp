#pragma once
// What the status line shows of the walk and of the deletion (console.hpp).
//
// The walk and the deletion count with plain increments, the whole cost per request; the text is
// made and drawn only by a timer of the runtime, at most ten times a second, and only on a
// terminal.

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/size.hpp"
#include "console/status_text.hpp"

namespace quarnel {

class Progress {
 public:
  // Counts only, until show_on_terminal().
  Progress() = default;
  // Erases the status line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts the status line and its refresh. For a terminal on standard error only
  // (ConsoleEnvironment::shows_status_line()).
  void show_on_terminal(const asio::any_io_executor& executor);

  // The walk: a folder is about to be listed; the server listed names in it; one of them was "."
  // or "..", which are no entries; a file matched.
  void listing(std::string_view folder) {
    ++folders_;
    if (timer_) keep_folder(folder);
  }
  void listed(std::size_t names) { entries_ += names; }
  void not_an_entry() { --entries_; }
  void matched() { ++files_; }
  // The size of the files matched so far, as the walk's result sums it. Taken where the walk is
  // about to wait (before it lists a folder, and at its end), not per file: a refresh comes only
  // while the job waits.
  void matched_size(ByteCount size) { bytes_ = size; }

  // The deletion: a batch of `size` of the `all` entries starts; an entry was removed.
  void deleting(std::size_t size, std::size_t all) {
    batch_start_ = removed_;
    batch_size_ = size;
    all_ = all;
  }
  void removed() { ++removed_; }

 private:
  void refresh_later();
  // Out of line: the walk's own code stays as small as without a terminal.
  void keep_folder(std::string_view folder);
  console::StatusText text() const;

  std::uint64_t folders_ = 0, entries_ = 0, files_ = 0;
  ByteCount bytes_ = 0;
  std::string folder_;  // the one being listed, kept on a terminal only
  std::size_t all_ = 0, batch_start_ = 0, batch_size_ = 0, removed_ = 0;  // all_ > 0: deleting

  std::optional<asio::steady_timer> timer_;
  // Whether this object still exists, for a timer's handler queued before it was destroyed.
  std::shared_ptr<bool> alive_;
};

}  // namespace quarnel
