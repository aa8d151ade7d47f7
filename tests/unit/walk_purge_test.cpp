// The walk and the deletion pass over an in-memory SFTP client that records every request.

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/escape.hpp"
#include "cli/command_line.hpp"
#include "console/console.hpp"
#include "job/purge.hpp"
#include "job/walk.hpp"
#include "sftp/errors.hpp"
#include "support/run_coroutine.hpp"

namespace quarnel {
namespace {

using testing::run_coroutine;

// A run's counts, as without a terminal: nothing is shown.
Progress progress;

// Unix mode values in octal, with the file type above the lowest four digits. The type is a number
// and not a set of flags: the socket value 0140000 contains the folder's 0040000, and the link
// value contains the file's 0100000. Code that tests one bit instead of the whole type field would
// take the socket here for a folder.
constexpr std::uint32_t folder_mode = 0040755, file_mode = 0100644, link_mode = 0120777,
                        socket_mode = 0140755, fifo_mode = 0010644;

// A mode of nullopt stands for a server that sent no permissions, which leaves the entry without a
// known type. A missing size is likewise different from a size of 0.
sftp::DirEntry entry(std::string name, std::optional<std::uint32_t> mode,
                     std::optional<std::uint64_t> size = std::nullopt) {
  sftp::DirEntry e;
  e.filename = std::move(name);
  e.attrs.permissions = mode;
  e.attrs.size = size;
  return e;
}

// Folders by path; each listing is served in batches of `batch` entries. Removal requests are
// recorded; the request numbered `fail_at` (counting from 1) fails with a Failure status.
class FakeClient : public sftp::Client {
 public:
  // Looked up by the exact text of the path, with nothing normalized: "/data//etc" and "/data/etc"
  // are different folders here. The tests of path joining depend on it.
  std::map<std::string, std::vector<sftp::DirEntry>> folders;
  // With two entries a batch, any longer listing takes several readdir() calls, so a walk that
  // read only one batch would lose entries.
  std::size_t batch = 2;
  // 0 means that no request fails, since record() compares it with a count that is at least 1.
  std::size_t fail_at = 0;
  // Holds OPENDIR, REMOVE and RMDIR in the order they were made. Reads, closes and flushes are not
  // recorded.
  std::vector<std::string> requests;
  int open_handles = 0;
  int unsent_closes = 0;  // closed since the last flush()

  // The path itself serves as the handle. A failed open is still recorded, but it does not count
  // as an open handle.
  asio::awaitable<std::string> opendir(std::string_view path) override {
    requests.push_back("OPENDIR " + std::string(path));
    if (!folders.contains(std::string(path))) {
      throw sftp::status_error(sftp::StatusKind::NoSuchFile, "No such file", "");
    }
    ++open_handles;
    // Opening a folder again starts its listing from the beginning.
    offsets_[std::string(path)] = 0;
    co_return std::string(path);
  }
  // Resumes at the stored offset. Once the listing is used up the batch is empty, and that is the
  // only sign of the end this client gives.
  asio::awaitable<std::vector<sftp::DirEntry>> readdir(std::string_view handle) override {
    auto& listing = folders.at(std::string(handle));
    std::size_t& offset = offsets_[std::string(handle)];
    std::vector<sftp::DirEntry> out;
    for (; offset < listing.size() && out.size() < batch; ++offset) out.push_back(listing[offset]);
    co_return out;
  }
  // Not a coroutine, so a CLOSE can be issued where nothing can be awaited. It counts as unsent
  // until flush() runs.
  void close(std::string_view) override {
    --open_handles;
    ++unsent_closes;
  }
  asio::awaitable<void> flush() override {
    unsent_closes = 0;
    co_return;
  }
  asio::awaitable<void> remove(std::string_view path) override {
    record("REMOVE " + std::string(path));
    co_return;
  }
  asio::awaitable<void> rmdir(std::string_view path) override {
    record("RMDIR " + std::string(path));
    co_return;
  }

  // Includes the request that failed, because record() stores a request before it throws.
  std::vector<std::string> removals() const {
    std::vector<std::string> out;
    for (const auto& r : requests)
      if (r.rfind("REMOVE", 0) == 0 || r.rfind("RMDIR", 0) == 0) out.push_back(r);
    return out;
  }

 private:
  // The request is stored first, so the comparison counts it: with fail_at at 1003, the 1003rd
  // removal is in the list and is the one refused.
  void record(std::string request) {
    requests.push_back(std::move(request));
    if (removals().size() == fail_at) {
      throw sftp::status_error(sftp::StatusKind::Failure, "busy", "en");
    }
  }
  // Keyed by path like the handles, so two open handles on one folder would share a position.
  std::map<std::string, std::size_t> offsets_;
};

// Takes the pattern from a parsed command line, so the tests use it as the program would build it.
// The other arguments are only there to make the command line complete.
std::shared_ptr<Pattern> pattern(const char* source) {
  Args args = parse_args({"quarnel", "-t", "h:1", "-u", "u", "-s", "p", "-x", source});
  return std::make_shared<Pattern>(std::move(*args.regex));
}

struct Output {
  std::string out, err;
};

// The capture ends whatever the body does: an error escaping it fails one test, not the program.
template <typename F>
Output capture(F&& body) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::exception_ptr failure;
  try {
    body();
    // Output that the console still holds must be written out before the capture ends, or it would
    // be missing from the result.
    console::flush();
  } catch (...) {
    // Kept until both captures have been collected. A capture left open would make the next one
    // abort the program.
    failure = std::current_exception();
  }
  Output output{::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
  if (failure) std::rethrow_exception(failure);
  return output;
}

// Turns the entries into text in their stored order, which is the order the deletion follows, so a
// comparison checks order, kind and mark at once.
std::vector<std::string> describe(const SearchResult& result) {
  std::vector<std::string> out;
  for (const auto& e : result.entries) {
    out.push_back((e.kind == MatchedEntry::Kind::File ? "File " : "Folder ") + std::string(e.path) +
                  (e.keeps_entries ? " (keeps)" : ""));
  }
  return out;
}

TEST(Walk, PrintsMatchesInPreOrderAndListsFoldersAfterTheirContents) {
  auto client = std::make_shared<FakeClient>();
  // The walk enters d where it is listed, so b.log is printed before z.log. The two dot entries
  // are passed over without a warning.
  client->folders["/r"] = {entry(".", folder_mode),       entry("..", folder_mode),
                           entry("a.log", file_mode, 10), entry("d", folder_mode),
                           entry("z.log", file_mode),     entry("e", folder_mode)};
  // Only b.log matches. bare.log has a fitting name but no mode, so it is neither matched nor
  // warned about, and it keeps the folder like the others.
  client->folders["/r/d"] = {entry("b.log", file_mode, 5), entry("c.txt", file_mode, 7),
                             entry("link", link_mode),     entry("sock", socket_mode),
                             entry("pipe", fifo_mode),     entry("bare.log", std::nullopt, 1),
                             entry("bad\xff", file_mode)};
  client->folders["/r/e"] = {entry("x.log", file_mode, 1)};
  SearchResult result;
  Output output = capture(
      [&] { result = run_coroutine(walk_folder(client, "/r", pattern("\\.log$"), progress)); });

  EXPECT_EQ(output.out,
            "Matched: \"/r/a.log\"\nMatched: \"/r/d/b.log\"\nMatched: \"/r/z.log\"\n"
            "Matched: \"/r/e/x.log\"\n");
  EXPECT_EQ(output.err,
            "Warning: Unsupported file type FileType(Symlink) for file /r/d/link\n"
            "Warning: Unsupported file type FileType(Socket) for file /r/d/sock\n"
            "Warning: Unsupported file type FileType(FIFO) for file /r/d/pipe\n"
            "Warning: Invalid file/folder name: bad\xef\xbf\xbd\n");
  // A folder follows its contents so that it is empty by the time its own removal is due. The root
  // gets no entry. The total of 16 is 10 + 5 + 1 from a.log, b.log and x.log; the 7 bytes of c.txt
  // and the 1 byte of bare.log do not count.
  EXPECT_EQ(describe(result),
            (std::vector<std::string>{"File /r/a.log", "File /r/d/b.log", "Folder /r/d (keeps)",
                                      "File /r/z.log", "File /r/e/x.log", "Folder /r/e"}));
  EXPECT_EQ(result.total_size, 16u);  // z.log has no size: counted as 0
  EXPECT_EQ(client->open_handles, 0);
}

// One entry that stays, two folders down, marks its folder and every folder above it up to the
// walked root, each in its own right, and no folder beside them. The purge's refusal of a marked
// folder must not depend on the deletion having stopped at a subfolder first.
TEST(Walk, AnEntryThatStaysMarksEveryFolderAboveIt) {
  struct Case {
    const char* name;
    sftp::DirEntry other;  // beside /r/a/b/x.log
    bool stays;
  };
  const Case cases[] = {
      {"unmatched file", entry("c.txt", file_mode), true},
      {"symlink", entry("l.log", link_mode), true},
      {"no type", entry("n.log", std::nullopt), true},
      {"invalid name", entry("bad\xff.log", file_mode), true},
      {"matched file", entry("z.log", file_mode), false},
  };
  for (const Case& c : cases) {
    auto client = std::make_shared<FakeClient>();
    client->folders["/r"] = {entry("a", folder_mode)};
    // c is the sibling that holds nothing but a match; it must stay unmarked whatever lies in b.
    client->folders["/r/a"] = {entry("b", folder_mode), entry("c", folder_mode)};
    client->folders["/r/a/b"] = {entry("x.log", file_mode), c.other};
    client->folders["/r/a/c"] = {entry("y.log", file_mode)};
    SearchResult result;
    capture(
        [&] { result = run_coroutine(walk_folder(client, "/r", pattern("\\.log$"), progress)); });
    const std::string keeps = c.stays ? " (keeps)" : "";
    std::vector<std::string> expected = {"File /r/a/b/x.log"};
    if (!c.stays) expected.push_back("File /r/a/b/z.log");
    // Only the matched z.log adds an entry of its own. An entry that stays shows up only as the
    // mark on b and a.
    expected.insert(expected.end(), {"Folder /r/a/b" + keeps, "File /r/a/c/y.log", "Folder /r/a/c",
                                     "Folder /r/a" + keeps});
    EXPECT_EQ(describe(result), expected) << c.name;
    // The root has no entry to carry a mark, so its mark is on the result itself.
    EXPECT_EQ(result.keeps_entries, c.stays) << c.name;
  }
}

// The empty root is the server's start folder: its entries go by their bare names, which the
// server resolves inside it ("/etc" would be the server's own).
TEST(Walk, JoinsPathsWithoutTrimmingOrCollapsing) {
  // One slash is put between folder and name even if the folder already ends in one, so "/" and
  // "etc" give "//etc". Only an empty root gets none. The client knows just the path expected
  // here, so a tidied one would fail to open.
  for (auto [root, folder] : std::vector<std::pair<std::string, std::string>>{
           {"/", "//etc"}, {"/data/", "/data//etc"}, {"data", "data/etc"}, {"", "etc"}}) {
    auto client = std::make_shared<FakeClient>();
    client->folders[root] = {entry("etc", folder_mode)};
    client->folders[folder] = {entry("x", file_mode)};
    Output output = capture([&] { run_coroutine(walk_folder(client, root, nullptr, progress)); });
    EXPECT_EQ(output.out, "Matched: \"" + folder + "/x\"\n") << root;
    EXPECT_EQ(client->requests, (std::vector<std::string>{"OPENDIR " + root, "OPENDIR " + folder}));
  }
}

// Joined to the folder's path, these would address another path: outside the folder, a shorter
// path (a server in C ends it at the NUL), or the folder itself. Each is warned about and kept.
TEST(Walk, SkipsNamesThatAreNoEntriesOfTheirFolderAndKeepsTheFolder) {
  // The name with a NUL needs its length given, since a string built from the literal alone would
  // end after the x.
  for (const std::string& name :
       std::vector<std::string>{"../x", "a/b", "/", "..a/", std::string("x\0y", 3), ""}) {
    // As a folder, a bad name must not be opened either; the list of requests below shows that it
    // is not.
    for (const std::uint32_t mode : {file_mode, folder_mode}) {
      auto client = std::make_shared<FakeClient>();
      client->folders["/r"] = {entry("d", folder_mode)};
      client->folders["/r/d"] = {entry("ok", file_mode), entry(name, mode)};
      SearchResult result;
      Output output =
          capture([&] { result = run_coroutine(walk_folder(client, "/r", nullptr, progress)); });
      EXPECT_EQ(output.out, "Matched: \"/r/d/ok\"\n") << name;
      EXPECT_EQ(output.err, "Warning: Invalid file/folder name: " + escape_controls(name) + "\n");
      EXPECT_EQ(describe(result),
                (std::vector<std::string>{"File /r/d/ok", "Folder /r/d (keeps)"}));
      EXPECT_EQ(client->requests, (std::vector<std::string>{"OPENDIR /r", "OPENDIR /r/d"}));
    }
  }
}

// The root is the user's own text and is shown as given; only the names below it, which came from
// the server, get their control characters escaped.
TEST(Walk, TheUnsupportedTypeWarningEscapesOnlyWhatCameFromTheServer) {
  for (const std::string root : {"/a\tb", "a\tb", ""}) {
    const std::string sub = root.empty() ? "s\tt" : root + "/s\tt";
    auto client = std::make_shared<FakeClient>();
    client->folders[root] = {entry("l\x01k", link_mode), entry("s\tt", folder_mode)};
    client->folders[sub] = {entry("x", socket_mode)};
    Output output = capture([&] { run_coroutine(walk_folder(client, root, nullptr, progress)); });
    // With an empty root the names stand alone, without a leading slash.
    const std::string shown = root.empty() ? "" : root + "/";
    EXPECT_EQ(output.err, "Warning: Unsupported file type FileType(Symlink) for file " + shown +
                              "l\\u{1}k\n"
                              "Warning: Unsupported file type FileType(Socket) for file " +
                              shown + "s\\u{9}t/x\n")
        << root;
  }
}

TEST(Walk, QuotesPathsInMatchedLinesAndTheStartLine) {
  auto client = std::make_shared<FakeClient>();
  client->folders["/it's"] = {entry("a\"b\\c'd", file_mode)};
  Output output = capture([&] { run_coroutine(search(client, "/it's", nullptr, progress)); });
  // The two lines quote differently: the start line escapes the apostrophe, while the matched line
  // leaves it alone and escapes only the double quote and the backslash.
  EXPECT_EQ(output.err, "Searching files under \"/it\\'s\" ...\n");
  EXPECT_EQ(output.out, "Matched: \"/it's/a\\\"b\\\\c'd\"\n");
}

TEST(Walk, AFolderThatCannotBeOpenedEndsTheWholeWalkAndClosesEveryHandle) {
  auto client = std::make_shared<FakeClient>();
  // "gone" is listed as a folder but is not in the map, so opening it fails. b comes after it and
  // is not reached.
  client->folders["/r"] = {entry("a", file_mode), entry("gone", folder_mode),
                           entry("b", file_mode)};
  Output output = capture([&] {
    try {
      run_coroutine(walk_folder(client, "/r", nullptr, progress));
      ADD_FAILURE() << "expected an error";
    } catch (const Error& error) {
      EXPECT_EQ(error.debug(), "SftpError(NoSuchFile, Err Message: No such file, Language Tag: )");
    }
  });
  EXPECT_EQ(output.out, "Matched: \"/r/a\"\n");  // printed before the failing folder
  EXPECT_EQ(client->open_handles, 0);
}

// A CLOSE waits for the next request; the search sends the last ones itself, whatever its outcome.
TEST(Walk, TheSearchSendsTheClosesNoRequestFollows) {
  // In the failing run the walk ends in an exception, and the CLOSE of the folders still open must
  // be sent all the same.
  for (bool fails : {false, true}) {
    auto client = std::make_shared<FakeClient>();
    client->folders["/r"] = {entry("d", folder_mode)};
    client->folders["/r/d"] = {entry(fails ? "gone" : "a", fails ? folder_mode : file_mode)};
    capture([&] {
      try {
        run_coroutine(search(client, "/r", nullptr, progress));
        EXPECT_FALSE(fails);
      } catch (const Error&) {
        EXPECT_TRUE(fails);
      }
    });
    EXPECT_EQ(client->open_handles, 0) << fails;
    // open_handles alone would not show a missing flush, because close() lowers it at once.
    EXPECT_EQ(client->unsent_closes, 0) << fails;
  }
}

// Paths of any length, across the store's block boundaries, read back unchanged after the result
// has moved.
TEST(SearchResult, KeepsEveryPathThroughBlocksAndMoves) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 5000; ++i)
    paths.push_back("/data/" + std::string(i % 40, 'x') + std::to_string(i));
  // Inserted in the middle, so shorter paths come both before and after the one that does not fit
  // a block. The empty path that follows moves it up by one place.
  paths.insert(paths.begin() + 1234, std::string(100 * 1024, 'L'));  // longer than a block
  paths.insert(paths.begin() + 10, "");
  SearchResult result;
  for (const std::string& p : paths) result.add(MatchedEntry::Kind::File, p);
  // Everything is read through the new object, so a path that depended on the old one's storage
  // would show up as changed.
  SearchResult moved = std::move(result);
  ASSERT_EQ(moved.entries.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(moved.entries[i].path, paths[i]) << i;
}

TEST(Summary, CountsOrNamesWhatWasSearched) {
  SearchResult found;
  found.add(MatchedEntry::Kind::File, "/a");
  found.add(MatchedEntry::Kind::Folder, "/d");
  // 1536 bytes are 1.5 x 1024, shown as 1.50 KiB. It is set by hand, as the entries added here
  // carry no size.
  found.total_size = 1536;
  auto regex = pattern("\\.log$");
  struct Case {
    const SearchResult* result;
    std::optional<std::string> prefix;
    const Pattern* pattern;
    std::string line;
  };
  SearchResult empty;
  // The prefix is quoted and escaped, but the pattern is printed as it was typed. A missing prefix
  // or pattern drops its whole phrase. The cases hold plain pointers, so found, empty and regex
  // must outlive the loop.
  for (const Case& c : std::vector<Case>{
           {&found, "/data", regex.get(), "Matched 1 files in 1 folders (1.50 KiB)\n"},
           {&empty, "/da\"ta", regex.get(),
            "No files found in directory \"/da\\\"ta\" matching regex \\.log$\n"},
           {&empty, "/data", nullptr, "No files found in directory \"/data\"\n"},
           {&empty, std::nullopt, regex.get(), "No files found matching regex \\.log$\n"},
           {&empty, std::nullopt, nullptr, "No files found\n"}}) {
    EXPECT_EQ(capture([&] { print_summary(*c.result, c.prefix, c.pattern); }).out, c.line);
  }
}

// Names count from 0, so the entry removed as number n is "/f" followed by n - 1.
SearchResult files(std::size_t count) {
  SearchResult result;
  for (std::size_t i = 0; i < count; ++i)
    result.add(MatchedEntry::Kind::File, "/f" + std::to_string(i));
  return result;
}

TEST(Delete, ReportsProgressPerThousandEntries) {
  struct Case {
    std::size_t entries;
    std::string out;
  };
  // The remaining count includes the batch being announced: 2500, then 1500, then 500. Exactly
  // 1000 entries make one batch with no empty one after it, and no entries print nothing.
  for (const Case& c :
       std::vector<Case>{{0, ""},
                         {1000, "Deleting 1000 files/folders (out of 1000 remaining)... done.\n"},
                         {2500,
                          "Deleting 1000 files/folders (out of 2500 remaining)... done.\n"
                          "Deleting 1000 files/folders (out of 1500 remaining)... done.\n"
                          "Deleting 500 files/folders (out of 500 remaining)... done.\n"}}) {
    FakeClient client;
    SearchResult result = files(c.entries);
    EXPECT_EQ(capture([&] { run_coroutine(delete_matches(client, result, progress)); }).out, c.out);
    EXPECT_EQ(client.removals().size(), c.entries);
  }
}

TEST(Delete, StopsAtTheFirstFailure) {
  FakeClient client;
  // 1000 removals fill the first batch, so the failure falls on the third of the second batch, and
  // the third batch is not started.
  client.fail_at = 1003;
  SearchResult result = files(2500);
  Output output = capture([&] {
    // The inner block checks the message and throws again, so that EXPECT_THROW still sees the
    // error. If nothing is thrown, it is EXPECT_THROW that fails.
    EXPECT_THROW(
        {
          try {
            run_coroutine(delete_matches(client, result, progress));
          } catch (const Error& error) {
            EXPECT_EQ(error.debug(),
                      "\"Error deleting file/folder: Sftp server reported error kind Failure, msg: "
                      "Err Message: busy, Language Tag: en\"");
            throw;
          }
        },
        Error);
  });
  EXPECT_EQ(output.out,
            "Deleting 1000 files/folders (out of 2500 remaining)... done.\n"
            "Deleting 1000 files/folders (out of 1500 remaining)... failed.\n");
  EXPECT_EQ(client.removals().size(), 1003u);  // 1002 removed, the third of the batch refused
  EXPECT_EQ(client.removals().back(), "REMOVE /f1002");
}

// The folder's path appears raw in the message: the error's debug quoting escapes it once.
TEST(Delete, NeverSendsARemovalForAFolderThatKeepsEntries) {
  for (const std::string folder : {"/r/d", "/r/k\te"}) {
    FakeClient client;
    SearchResult result;
    result.add(MatchedEntry::Kind::File, folder + "/a.log");
    // The last argument marks the folder as one that keeps entries. The mark alone must cause the
    // refusal, as this client would accept the RMDIR.
    result.add(MatchedEntry::Kind::Folder, folder, true);
    result.add(MatchedEntry::Kind::File, "/r/b.log");
    Output output = capture([&] {
      try {
        run_coroutine(delete_matches(client, result, progress));
        ADD_FAILURE() << "expected an error";
      } catch (const Error& error) {
        // Compares display(), where the tab in the second folder stays as it is.
        EXPECT_EQ(error.display(), "Error deleting file/folder: folder " + folder +
                                       " still holds entries that were not matched, so it is not "
                                       "removed");
      }
    });
    EXPECT_EQ(output.out, "Deleting 3 files/folders (out of 3 remaining)... failed.\n");
    // The file inside the folder comes earlier in the result and is already gone when the folder
    // is refused. Nothing after the folder is sent, so b.log stays.
    EXPECT_EQ(client.removals(), std::vector<std::string>{"REMOVE " + folder + "/a.log"});
  }
}

}  // namespace
}  // namespace quarnel
