#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/fixtures.h"
#include "core/heap_refused.h"
#include "core/support/file.h"

namespace {

// What each fsync() of this program waited for: a folder, or a file of so many bytes.
std::vector<std::string> syncs;
// The one of those that fails, as a disk that cannot be written fails it.
std::string failing_sync;

}  // namespace

extern "C" int fsync(int descriptor) {
  struct stat status {};
  ::fstat(descriptor, &status);
  syncs.push_back(S_ISDIR(status.st_mode) ? "folder" : std::to_string(status.st_size) + " bytes");
  if (syncs.back() == failing_sync) {
    errno = EIO;
    return -1;
  }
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

// Both ways in which a finished file is made durable give what they could not sync once the file
// was in place, or nothing.
using DurableWrite = std::string (*)(const std::string& path, std::string_view text);

std::string replace_with(const std::string& path, std::string_view text) {
  FileReplacement output(path);
  output.file().write(std::as_bytes(std::span(text)));
  const int unsynced = output.commit();
  return unsynced != 0 ? std::string(IoError(unsynced).message()) : std::string();
}

mode_t permissions_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// As the writes of the examples do: a new file beside the target, then renamed onto it.
std::string create_with(const std::string& path, std::string_view text) {
  const std::string written = path + ".new";
  {
    CreatedFile output(written);
    output.file().write(std::as_bytes(std::span(text)));
    output.sync_and_close();
    output.keep();
  }
  const int unsynced = put_in_place(written, path);
  return unsynced != 0 ? std::string(IoError(unsynced).message()) : std::string();
}

// While it lives, the permission bits of files bind this thread as they bind anyone but root, who
// would otherwise read any folder. Capabilities belong to each thread, and stay permitted here.
class PermissionBitsBind {
 public:
  PermissionBitsBind() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
    is_lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  PermissionBitsBind(const PermissionBitsBind&) = delete;
  PermissionBitsBind& operator=(const PermissionBitsBind&) = delete;
  ~PermissionBitsBind() {
    if (is_lowered_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool is_lowered_ = false;
};

// The user and group that own nothing.
constexpr uid_t NOBODY = 65534;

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

// A rename needs only the folder's permission: the file's own would not bind it. A save replaces
// only what a write could change.
TEST(FileReplacement, RefusesAFileThatNoWriteCouldChange) {
  const TempFolder folder;
  std::vector<std::string> refused = {folder / "read-only", folder / "link"};
  write_text(refused[0], "old");
  ::chmod(refused[0].c_str(), 0444);
  fs::create_symlink(refused[0], refused[1]);
  // Another's file, as a drop box holds; only root may give it away.
  const std::string others = folder / "others";
  write_text(others, "old");
  ::chmod(others.c_str(), 0640);
  if (::chown(others.c_str(), NOBODY, NOBODY) == 0) refused.push_back(others);
  {
    const PermissionBitsBind bound;
    const int probe = ::open(refused[0].c_str(), O_WRONLY);
    if (probe >= 0) ::close(probe);
    if (probe >= 0) GTEST_SKIP() << "this process writes any file";
    for (const std::string& path : refused) {
      EXPECT_EQ(error_of([&] { FileReplacement output(path); }), "Permission denied (os error 13)")
          << path;
      EXPECT_EQ(error_of([&] { check_replaceable(path); }), "Permission denied (os error 13)")
          << path;
    }
  }
  for (const std::string name : {"read-only", "others"}) {
    EXPECT_EQ(file_contents(folder / name), "old") << name;
  }
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"link", "others", "read-only"}));
}

// As a create through the link would: the link stays, and the file appears where it leads.
TEST(FileReplacement, CreatesTheFileThatADanglingLinkLeadsTo) {
  const TempFolder folder;
  fs::create_directory(folder / "sub");
  fs::create_symlink("sub/target", folder / "dangling");
  fs::create_symlink(folder / "dangling", folder / "chain");
  EXPECT_NO_THROW(check_replaceable(folder / "chain"));
  replace_with(folder / "chain", "new");
  EXPECT_EQ(fs::read_symlink(folder / "chain"), folder / "dangling");
  EXPECT_EQ(fs::read_symlink(folder / "dangling"), "sub/target");
  EXPECT_EQ(file_contents(folder / "sub/target"), "new");
  EXPECT_EQ(fs::directory_entry(folder / "sub/target").is_symlink(), false);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "sub"), fs::directory_iterator()), 1);

  fs::create_symlink("missing/target", folder / "nowhere");
  fs::create_symlink("loop", folder / "loop");
  const std::pair<std::string, std::string> refusals[] = {
      {folder / "nowhere", "No such file or directory (os error 2)"},
      {folder / "loop", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [path, message] : refusals) {
    EXPECT_EQ(error_of([&] { replace_with(path, "new"); }), message) << path;
  }
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"chain", "dangling", "loop", "nowhere", "sub"}));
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
  for (const DurableWrite write : {replace_with, create_with}) {
    syncs.clear();
    fs::remove(folder / "data");
    EXPECT_EQ(write(folder / "data", "abc"), "");
    EXPECT_EQ(syncs, (std::vector<std::string>{"3 bytes", "folder"}));
    EXPECT_EQ(file_contents(folder / "data"), "abc");
  }
}

// A failure means that nothing changed: what can fail comes before the new file takes its name.
// What fails after that is told as such, with the file in place.
TEST(DurableFiles, FailOnlyWhileTheTargetIsAsItWas) {
  struct Case {
    DurableWrite write;
    std::string old_text;
    std::string failing_sync;
    std::string error;
    std::string unsynced;
    std::string text;
  };
  const std::string eio = "Input/output error (os error 5)";
  const Case cases[] = {
      {replace_with, "old", "3 bytes", eio, "", "old"},
      {replace_with, "old", "folder", "(no error)", eio, "abc"},
      {create_with, "old", "3 bytes", eio, "", "old"},
      {create_with, "old", "folder", "(no error)", eio, "abc"},
      {create_with, "", "folder", "(no error)", eio, "abc"},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    if (!c.old_text.empty()) write_text(folder / "data", c.old_text);
    failing_sync = c.failing_sync;
    std::string unsynced;
    const std::string error = error_of([&] { unsynced = c.write(folder / "data", "abc"); });
    failing_sync.clear();
    EXPECT_EQ(error, c.error) << c.failing_sync;
    EXPECT_EQ(unsynced, c.unsynced) << c.failing_sync;
    EXPECT_EQ(file_contents(folder / "data"), c.text) << c.failing_sync;
    EXPECT_EQ(folder.names().size(), c.text.empty() ? 0U : 1U) << c.failing_sync;
  }
}

// A rename that cannot be made leaves both names as they were.
TEST(DurableFiles, PutNothingInPlaceWhereTheRenameFails) {
  const TempFolder folder;
  write_text(folder / "data", "old");
  EXPECT_EQ(NotDurable("a/data").words(EIO),
            "the file `a/data` is in place, but its folder could not be synced, so it may not be "
            "durable: Input/output error (os error 5)");
  EXPECT_EQ(error_of([&] { (void)put_in_place(folder / "missing", folder / "data"); }),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { (void)put_in_place(folder / "data", folder / "none/data"); }),
            "No such file or directory (os error 2)");
  EXPECT_EQ(file_contents(folder / "data"), "old");
}

// Once the file is in place, its warning is said with no heap left.
TEST(DurableFiles, SayWhyAFileMayNotBeDurableWithNoHeapLeft) {
  NotDurable prepared("a/data");
  const std::size_t most = prepared.most_bytes();
  std::string words;
  {
    const HeapRefused refused;
    words = std::move(prepared).words(ENOSPC);
  }
  EXPECT_EQ(words,
            "the file `a/data` is in place, but its folder could not be synced, so it may not be "
            "durable: No space left on device (os error 28)");
  EXPECT_LE(words.size(), most);
}

// A drop box: this process may make files there, but may not open the folder to sync it.
TEST(DurableFiles, AreWrittenIntoAFolderThatMayNotBeRead) {
  const TempFolder folder;
  const std::string box = folder / "box";
  fs::create_directory(box);
  write_text(box + "/replaced", "old");
  ::chmod(box.c_str(), 0333);
  {
    const PermissionBitsBind bound;
    const int probe = ::open(box.c_str(), O_RDONLY | O_DIRECTORY);
    if (probe >= 0) ::close(probe);
    if (probe >= 0 || errno != EACCES) GTEST_SKIP() << "this process reads any folder";
    const std::pair<DurableWrite, std::string> writes[] = {
        {replace_with, "replaced"}, {replace_with, "fresh"}, {create_with, "created"}};
    for (const auto& [write, name] : writes) {
      syncs.clear();
      std::string unsynced = "(not written)";
      EXPECT_EQ(error_of([&] { unsynced = write(box + "/" + name, "abc"); }), "(no error)") << name;
      EXPECT_EQ(unsynced, "") << name;
      EXPECT_EQ(syncs, std::vector<std::string>{"3 bytes"}) << name;
    }
  }
  ::chmod(box.c_str(), 0755);
  for (const std::string name : {"created", "fresh", "replaced"}) {
    EXPECT_EQ(file_contents(box + "/" + name), "abc") << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(box), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace quarvel::support
