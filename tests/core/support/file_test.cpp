#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/fixtures.h"
#include "core/support/file.h"

namespace {

// What each fsync() of this program waited for: a folder, or a file of so many bytes.
std::vector<std::string> syncs;

}  // namespace

extern "C" int fsync(int descriptor) {
  struct stat status {};
  ::fstat(descriptor, &status);
  syncs.push_back(S_ISDIR(status.st_mode) ? "folder" : std::to_string(status.st_size) + " bytes");
  static const auto system_fsync = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return system_fsync(descriptor);
}

namespace quarvel::support {
namespace {

using namespace quarvel::testing;
namespace fs = std::filesystem;

void write_text(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

void replace_with(const std::string& path, std::string_view text) {
  FileReplacement output(path);
  output.file().write(std::as_bytes(std::span(text)));
  output.commit();
}

mode_t permissions_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

std::string read_all(const File& file) {
  std::string text(file.size(), '\0');
  file.read_at(0, std::as_writable_bytes(std::span(text)));
  return text;
}

TEST(FileReplacement, TakesThePlaceOfTheOldFileOnlyWhenCommitted) {
  const TempFolder folder;
  const std::string path = folder / "data";
  write_text(path, "old");
  ::chmod(path.c_str(), 0640);
  const File earlier = File::open(path);
  {
    FileReplacement abandoned(path);
    abandoned.file().write(std::as_bytes(std::span(std::string_view("half"))));
  }
  EXPECT_EQ(file_contents(path), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"data"});

  replace_with(path, "new");
  EXPECT_EQ(file_contents(path), "new");
  EXPECT_EQ(permissions_of(path), 0640U);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"data"});
  EXPECT_EQ(read_all(earlier), "old");
}

TEST(FileReplacement, CreatesAsAPlainCreateWould) {
  const TempFolder folder;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  replace_with(folder / "fresh", "new");
  EXPECT_EQ(permissions_of(folder / "fresh"), 0666U & ~mask);

  // Through a link, the file that it leads to is replaced.
  write_text(folder / "target", "old");
  fs::create_symlink(folder / "target", folder / "link");
  replace_with(folder / "link", "new");
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(file_contents(folder / "target"), "new");

  fs::create_directory(folder / "folder");
  const std::pair<std::string, std::string> refusals[] = {
      {folder / "folder", "Is a directory (os error 21)"},
      {folder / "missing/data", "No such file or directory (os error 2)"},
      {std::string("a\0b", 3), "Invalid argument (os error 22)"},
  };
  for (const auto& [path, message] : refusals) {
    EXPECT_EQ(error_of([&] { FileReplacement output(path); }), message) << path;
  }
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"folder", "fresh", "link", "target"}));
}

// A file that a reader may open once the call returns is on stable storage, and so is its name.
TEST(DurableFiles, SyncTheFileAndThenItsFolderBeforeTheyAreDone) {
  const TempFolder folder;
  const std::function<void(const std::string&)> writes[] = {
      [](const std::string& path) { replace_with(path, "abc"); },
      [](const std::string& path) {
        CreatedFile output(path);
        output.file().write(std::as_bytes(std::span(std::string_view("abc"))));
        output.sync_and_keep();
      },
  };
  for (const auto& write : writes) {
    syncs.clear();
    fs::remove(folder / "data");
    write(folder / "data");
    EXPECT_EQ(syncs, (std::vector<std::string>{"3 bytes", "folder"}));
    EXPECT_EQ(file_contents(folder / "data"), "abc");
  }
}

}  // namespace
}  // namespace quarvel::support
