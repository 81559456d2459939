#include "core/support/file.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "core/support/checked.h"
#include "core/support/utf8.h"

namespace quarvel::support {
namespace {

constexpr std::pair<int, std::string_view> ERROR_KINDS[] = {
    {ENOENT, "NotFound"},
    {EACCES, "PermissionDenied"},
    {EPERM, "PermissionDenied"},
    {ECONNREFUSED, "ConnectionRefused"},
    {ECONNRESET, "ConnectionReset"},
    {EHOSTUNREACH, "HostUnreachable"},
    {ENETUNREACH, "NetworkUnreachable"},
    {ECONNABORTED, "ConnectionAborted"},
    {ENOTCONN, "NotConnected"},
    {EADDRINUSE, "AddrInUse"},
    {EADDRNOTAVAIL, "AddrNotAvailable"},
    {ENETDOWN, "NetworkDown"},
    {EPIPE, "BrokenPipe"},
    {EEXIST, "AlreadyExists"},
    {EAGAIN, "WouldBlock"},
    {ENOTDIR, "NotADirectory"},
    {EISDIR, "IsADirectory"},
    {ENOTEMPTY, "DirectoryNotEmpty"},
    {EROFS, "ReadOnlyFilesystem"},
    {ELOOP, "FilesystemLoop"},
    {ESTALE, "StaleNetworkFileHandle"},
    {EINVAL, "InvalidInput"},
    {ETIMEDOUT, "TimedOut"},
    {ENOSPC, "StorageFull"},
    {ESPIPE, "NotSeekable"},
    {EDQUOT, "QuotaExceeded"},
    {EFBIG, "FileTooLarge"},
    {EBUSY, "ResourceBusy"},
    {ETXTBSY, "ExecutableFileBusy"},
    {EDEADLK, "Deadlock"},
    {EXDEV, "CrossesDevices"},
    {EMLINK, "TooManyLinks"},
    {ENAMETOOLONG, "InvalidFilename"},
    {E2BIG, "ArgumentListTooLong"},
    {EINTR, "Interrupted"},
    {ENOSYS, "Unsupported"},
    {EOPNOTSUPP, "Unsupported"},
    {ENOMEM, "OutOfMemory"},
    {EINPROGRESS, "InProgress"},
    {EMFILE, "TooManyOpenFiles"},
    {ENFILE, "TooManyOpenFiles"},
};

// Runs a system call again when a signal cut it short: an interrupt is for the next poll to report.
template <class Call>
auto system_call(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR) throw IoError(errno);
  }
}

int open_descriptor(const std::string& path, int flags) {
  if (contains_nul(path)) throw IoError(EINVAL);
  return system_call([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); });
}

off_t file_offset(std::uint64_t offset) {
  if (const auto narrowed = checked_cast<off_t>(offset)) return *narrowed;
  throw IoError(EINVAL);
}

// `write_some` takes the bytes still to write and the count already written.
template <class WriteSome>
void write_all(Bytes bytes, WriteSome write_some) {
  for (std::size_t done = 0; done < bytes.size();) {
    const auto count = system_call([&] { return write_some(bytes.subspan(done), done); });
    if (count == 0) throw IoError(EIO);
    done += static_cast<std::size_t>(count);
  }
}

// A clash is all but impossible, and then most likely a name that a crash left behind.
constexpr int TEMPORARY_NAME_TRIES = 16;
// A write would clear the set-user and set-group bits, so they are not copied.
constexpr mode_t PERMISSION_BITS = 0777;

// With its final slash; empty for the working folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A path may pass through as many links as the system follows in one lookup.
constexpr int LINK_LIMIT = 40;

// Nothing unless `name` is a symbolic link.
std::optional<std::string> link_text(const std::string& name) {
  struct stat entry {};
  if (::lstat(name.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return std::nullopt;
  std::string text(PATH_MAX, '\0');
  const auto length =
      system_call([&] { return ::readlink(name.c_str(), text.data(), text.size()); });
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// What a plain create would write to: the name at the end of a chain of links, which need not
// exist yet. A link that leads nowhere so keeps leading to the file that takes its target's name.
std::string resolved_target(const std::string& path) {
  if (contains_nul(path)) throw IoError(EINVAL);
  std::string name = path;
  for (int links = 0;; ++links) {
    const std::optional<std::string> text = link_text(name);
    if (!text) return name;
    if (links == LINK_LIMIT) throw IoError(ELOOP);
    name = text->starts_with('/') ? *text : folder_of(name) + *text;
  }
}

// In the target's folder, so that a rename can put it in place.
File create_temporary(const std::string& target, std::string& temporary) {
  std::random_device random;
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    temporary = fmt::format("{}.quarvel-{:016x}.tmp", folder_of(target), tag);
    try {
      return File::create_new(temporary);
    } catch (const IoError& refusal) {
      if (refusal.code() != EEXIST || attempt == TEMPORARY_NAME_TRIES) {
        temporary.clear();
        throw;
      }
    }
  }
}

// A rename needs only the folder's permission, and would pass over the file's own: its mode, its
// owner, or a system that keeps it from being written. So a file is replaced only where the open of
// a write that leaves it as it is succeeds; without O_NONBLOCK, a pipe that took its name since
// would hold that open for good.
void check_writable(const std::string& path) {
  ::close(open_descriptor(path, O_WRONLY | O_NONBLOCK | O_NOCTTY));
}

// Nothing for a free name.
std::optional<struct stat> replaceable_status(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) throw IoError(errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) throw NotRegularFile();
  check_writable(path);
  return status;
}

File open_output(const std::string& target, std::string& temporary) {
  const std::optional<struct stat> status = replaceable_status(target);
  File file = create_temporary(target, temporary);
  // Its permissions, which a file that is emptied and written again would keep.
  if (status && ::chmod(temporary.c_str(), status->st_mode & PERMISSION_BITS) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    throw IoError(code);
  }
  return file;
}

// Without O_NONBLOCK, the open of a pipe would wait for a program to write to it; O_NOCTTY keeps a
// terminal from becoming the process's own.
int open_for_reading(const std::string& path) {
  try {
    return open_descriptor(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  } catch (const IoError& refusal) {
    // What a socket, or a device without its driver, answers.
    struct stat status {};
    if (refusal.code() != ENXIO || ::stat(path.c_str(), &status) != 0) throw;
    if (!S_ISREG(status.st_mode)) throw NotRegularFile();
    throw;
  }
}

// What opening a folder for reading answers where this process may write in it but not list it,
// as in a drop box.
constexpr int UNREADABLE_FOLDER[] = {EACCES, EPERM};

// The folder that holds a name, open so that its entries can be synced.
class Folder {
 public:
  explicit Folder(const std::string& path) : descriptor_(open_folder(folder_of(path))) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (descriptor_ != CLOSED) ::close(descriptor_);
  }

  // Waits until its entries are on stable storage, and gives the error of that, or 0. A folder that
  // could not be opened has nothing that this process could sync: the file system writes its
  // entries back in its own time.
  int try_sync() const noexcept {
    if (descriptor_ == CLOSED || ::fsync(descriptor_) == 0) return 0;
    // Some file systems cannot sync a folder, and have nothing to wait for then.
    return errno == EINVAL ? 0 : errno;
  }

 private:
  static constexpr int CLOSED = -1;

  static int open_folder(const std::string& folder) {
    try {
      return open_descriptor(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    } catch (const IoError& refusal) {
      if (std::ranges::find(UNREADABLE_FOLDER, refusal.code()) == std::end(UNREADABLE_FOLDER))
        throw;
      return CLOSED;
    }
  }

  int descriptor_;
};

// Waits until the bytes are on stable storage, and then closes the file.
void sync_and_close(File& file) {
  file.sync();
  file.close();
}

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

IoError::IoError(int code)
    : EngineError(fmt::format("{} (os error {})", std::generic_category().message(code), code)),
      code_(code) {}

std::string_view IoError::kind() const noexcept {
  for (const auto& [code, name] : ERROR_KINDS) {
    if (code == code_) return name;
  }
  return "Uncategorized";
}

File File::open(const std::string& path) {
  File file(open_for_reading(path));
  // The descriptor's own kind: the name may lead elsewhere by now.
  struct stat status {};
  system_call([&] { return ::fstat(file.descriptor_, &status); });
  if (!S_ISREG(status.st_mode)) throw NotRegularFile();
  const int flags = system_call([&] { return ::fcntl(file.descriptor_, F_GETFL); });
  system_call([&] { return ::fcntl(file.descriptor_, F_SETFL, flags & ~O_NONBLOCK); });
  return file;
}

File File::create(const std::string& path) {
  return File(open_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC));
}

File File::create_new(const std::string& path) {
  return File(open_descriptor(path, O_WRONLY | O_CREAT | O_EXCL));
}

File& File::operator=(File&& other) noexcept {
  std::swap(descriptor_, other.descriptor_);
  return *this;
}

File::~File() {
  if (descriptor_ != CLOSED) ::close(descriptor_);
}

std::uint64_t File::size() const {
  struct stat status {};
  system_call([&] { return ::fstat(descriptor_, &status); });
  return static_cast<std::uint64_t>(status.st_size);
}

FileIdentity File::identity() const {
  struct stat status {};
  system_call([&] { return ::fstat(descriptor_, &status); });
  return identity_of(status);
}

std::size_t File::read_at(std::uint64_t offset, MutableBytes to) const {
  std::size_t done = 0;
  while (done < to.size()) {
    const auto count = system_call([&] {
      return ::pread(descriptor_, to.data() + done, to.size() - done, file_offset(offset + done));
    });
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

void File::write(Bytes bytes) {
  write_all(bytes, [&](Bytes rest, std::size_t) {
    return ::write(descriptor_, rest.data(), rest.size());
  });
}

void File::write_pieces(std::span<const Bytes> pieces) {
  std::vector<iovec> vectors;
  while (!pieces.empty()) {
    const auto group = pieces.first(std::min<std::size_t>(pieces.size(), IOV_MAX));
    pieces = pieces.subspan(group.size());
    vectors.clear();
    for (const Bytes piece : group) {
      vectors.push_back({const_cast<std::byte*>(piece.data()), piece.size()});
    }
    auto written = static_cast<std::size_t>(system_call(
        [&] { return ::writev(descriptor_, vectors.data(), static_cast<int>(vectors.size())); }));
    // Whatever a short write has left over.
    for (const Bytes piece : group) {
      const std::size_t done = std::min(written, piece.size());
      write(piece.subspan(done));
      written -= done;
    }
  }
}

void File::write_at(std::uint64_t offset, Bytes bytes) {
  write_all(bytes, [&](Bytes rest, std::size_t done) {
    return ::pwrite(descriptor_, rest.data(), rest.size(), file_offset(offset + done));
  });
}

void File::sync() {
  system_call([&] { return ::fsync(descriptor_); });
}

void File::close() {
  // The descriptor is gone whatever close() answers, so it is never tried twice.
  if (::close(std::exchange(descriptor_, CLOSED)) != 0 && errno != EINTR) throw IoError(errno);
}

FileReplacement::FileReplacement(const std::string& path)
    : target_(resolved_target(path)), file_(open_output(target_, temporary_)) {}

FileReplacement::~FileReplacement() {
  if (!is_committed_) ::unlink(temporary_.c_str());
}

int FileReplacement::commit() {
  sync_and_close(file_);
  const int unsynced = put_in_place(temporary_, target_);
  is_committed_ = true;
  return unsynced;
}

void check_replaceable(const std::string& path) { replaceable_status(resolved_target(path)); }

// Whatever may fail comes before the rename, so that a failure leaves the old file in place.
int put_in_place(const std::string& temporary, const std::string& target) {
  const Folder folder(target);
  system_call([&] { return ::rename(temporary.c_str(), target.c_str()); });
  // The new file has taken the old one's place: a failure now, thrown, would tell of a replacement
  // that has happened as though it had not.
  return folder.try_sync();
}

NotDurable::NotDurable(std::string_view path)
    : words_(fmt::format(
          "the file `{}` is in place, but its folder could not be synced, so it may not "
          "be durable: ",
          path)),
      reason_at_(words_.size()) {
  words_.reserve(reason_at_ + REASON_ROOM);
}

// In IoError's words, which the reason of an errno gives without asking for memory.
std::string NotDurable::words(int code) && noexcept {
  std::array<char, REASON_ROOM> reason{};
  const char* text = ::strerror_r(code, reason.data(), reason.size());
  words_.resize(words_.capacity());
  const int written =
      std::snprintf(words_.data() + reason_at_, REASON_ROOM, "%s (os error %d)", text, code);
  words_.resize(reason_at_ + std::min<std::size_t>(std::max(written, 0), REASON_ROOM - 1));
  return std::move(words_);
}

CreatedFile::CreatedFile(const std::string& path)
    : path_(path), file_(File::create_new(path)), identity_(file_.identity()) {}

CreatedFile::~CreatedFile() {
  struct stat status {};
  if (kept_ || ::lstat(path_.c_str(), &status) != 0) return;
  if (identity_of(status) == identity_) ::unlink(path_.c_str());
}

void CreatedFile::sync_and_close() { support::sync_and_close(file_); }

}  // namespace quarvel::support
