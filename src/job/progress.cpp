#include "job/progress.hpp"

#include <chrono>
#include <system_error>

#include "base/escape.hpp"
#include "console/console.hpp"

namespace quarnel {

namespace {

// At most ten redraws a second: live enough to read, and a terminal is never flooded.
constexpr std::chrono::milliseconds kRefresh{100};

}  // namespace

// The timer goes with this object, which cancels its wait; a handler already queued finds alive_
// false.
Progress::~Progress() {
  if (!timer_) return;
  *alive_ = false;
  console::clear_status();
}

void Progress::show_on_terminal(const asio::any_io_executor& executor) {
  timer_.emplace(executor);
  alive_ = std::make_shared<bool>(true);
  console::start_status_line();
  refresh_later();
}

void Progress::refresh_later() {
  timer_->expires_after(kRefresh);
  timer_->async_wait([this, alive = alive_](const std::error_code& error) {
    if (error || !*alive) return;
    console::show_status(text());
    refresh_later();
  });
}

void Progress::keep_folder(std::string_view folder) { folder_.assign(folder); }

console::StatusText Progress::text() const {
  console::StatusText text;
  if (all_ > 0) {
    text.parts = {"Removed " + std::to_string(removed_ - batch_start_) + " of " +
                      std::to_string(batch_size_),
                  ", " + std::to_string(removed_) + " of " + std::to_string(all_) + " in all"};
    return text;
  }
  text.parts = {"Listed " + std::to_string(folders_) + " folders, " + std::to_string(entries_) +
                    " entries",
                ", matched " + std::to_string(files_) + " files (" + format_size(bytes_) + ")"};
  text.path_label = ", in ";
  text.path = debug_quote_path(folder_);
  return text;
}

}  // namespace quarnel
