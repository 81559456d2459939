#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", folder / "device");
  const std::pair<std::string, std::string> refusals[] = {
      {folder / "folder", "not a regular file"},
      {folder / "pipe", "not a regular file"},
      {folder / "device", "not a regular file"},
      {folder / "missing/data", "No such file or directory (os error 2)"},
      {std::string("a\0b", 3), "Invalid argument (os error 22)"},
  };
  for (const auto& [path, message] : refusals) {
    EXPECT_EQ(error_of([&] { FileReplacement output(path); }), message) << path;
  }
  for (const auto& [path, message] : std::span(refusals).first(3)) {
    EXPECT_EQ(error_of([&] { check_replaceable(path); }), message) << path;
  }
  EXPECT_NO_THROW(check_replaceable(folder / "link"));
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"device", "folder", "fresh", "link", "pipe", "target"}));
}

// A pipe that nothing writes to would hold a plain open for good.
TEST(File, OpensOnlyARegularFileAndNeverWaits) {
  const TempFolder folder;
  write_text(folder / "data", "text");
  fs::create_symlink(folder / "data", folder / "link");
  EXPECT_EQ(read_all(File::open(folder / "link")), "text");

  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = folder / "socket";
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  fs::create_directory(folder / "folder");
  for (const std::string& path :
       {folder / "pipe", folder / "socket", folder / "folder", std::string("/dev/null")}) {
    EXPECT_EQ(error_of([&] { File::open(path); }), "not a regular file") << path;
  }
  ::close(listener);
  EXPECT_EQ(error_of([&] { File::open(folder / "missing"); }),
            "No such file or directory (os error 2)");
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
