#include "core/support/file.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include "core/support/checked.h"

namespace quarvel {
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
  if (path.find('\0') != std::string::npos) throw IoError(EINVAL);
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

File File::open(const std::string& path) { return File(open_descriptor(path, O_RDONLY)); }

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

File File::duplicate() const {
  return File(system_call([&] { return ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0); }));
}

std::uint64_t File::size() const {
  struct stat status {};
  system_call([&] { return ::fstat(descriptor_, &status); });
  return static_cast<std::uint64_t>(status.st_size);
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

}  // namespace quarvel
