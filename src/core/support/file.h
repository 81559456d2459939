#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/support/bytes.h"
#include "core/support/error.h"

namespace quarvel::support {

// A refusal by the operating system. Reads as "No such file or directory (os error 2)".
class IoError : public EngineError {
 public:
  explicit IoError(int code);

  int code() const noexcept { return code_; }
  // The class of the refusal in one word, such as "NotFound".
  std::string_view kind() const noexcept;

 private:
  int code_;
};

// A folder, device, pipe or socket where only a regular file will do.
class NotRegularFile : public EngineError {
 public:
  NotRegularFile() : EngineError("not a regular file") {}
};

// What tells one file from another, whatever name it has now.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t inode;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open file. Every failure is an IoError, but for the NotRegularFile of open().
class File {
 public:
  // For reading, and only a regular file, which a link may lead to. It never waits: not even for a
  // pipe that no program writes to.
  static File open(const std::string& path);
  // Creates the file, or empties the one that is there.
  static File create(const std::string& path);
  // Fails when anything, even a dangling link, has that name.
  static File create_new(const std::string& path);

  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, CLOSED)) {}
  File& operator=(File&& other) noexcept;
  ~File();

  std::uint64_t size() const;
  FileIdentity identity() const;

  // Fills `to` from `offset` and returns the count, which is short only at the end of the file.
  // It has no file position, so any number of threads may read at once.
  std::size_t read_at(std::uint64_t offset, MutableBytes to) const;

  // Appends to what write() has written so far.
  void write(Bytes bytes);
  // The same for many pieces, in few system calls and without joining them first.
  void write_pieces(std::span<const Bytes> pieces);
  void write_at(std::uint64_t offset, Bytes bytes);
  // Waits until the bytes are on stable storage.
  void sync();
  // Unlike the destructor, reports a failure: some file systems only now say that they are full.
  void close();

 private:
  static constexpr int CLOSED = -1;

  explicit File(int descriptor) : descriptor_(descriptor) {}

  int descriptor_;
};

// A whole file written beside `path`, which takes the place of what is there only once it is
// complete and on stable storage. Until then, and after any failure, `path` is as it was, and
// readers that opened it earlier go on reading the old file. It is the name that is replaced:
// another hard link to the old file keeps the old contents. Where `path` is a symbolic link, the
// file that it leads to is replaced, or created if it leads nowhere, and the link stays.
class FileReplacement {
 public:
  // Makes the checks of check_replaceable() and File::create() before anything is created, and
  // gives a new file the permissions that a create would.
  explicit FileReplacement(const std::string& path);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Without commit(), removes what it wrote.
  ~FileReplacement();

  File& file() { return file_; }
  // Syncs the file and puts it at `path` (put_in_place()), which gives the errno of the folder's
  // sync once the file is there.
  [[nodiscard]] int commit();

 private:
  std::string target_;
  std::string temporary_;
  File file_;
  bool is_committed_ = false;
};

// Throws NotRegularFile unless `path` is free or leads to a regular file: a device, pipe or folder
// has no contents that a FileReplacement could take the place of. A file that this process could
// not open for writing is refused with the IoError of that open, since no write could change it.
void check_replaceable(const std::string& path);

// Renames `temporary`, a whole file already on stable storage, to `target` in the same folder, and
// waits until the folder records it: the last steps of every durable write. A failure before the
// rename leaves `target` as it was. Once the file has taken its place, the sync of the folder is
// only tried, and its failure is given as its errno, 0 for none: the file is there, but a crash may
// yet lose its name. A folder that this process may write in but not read, as a drop box, is not
// synced. Nothing after the rename asks for memory.
[[nodiscard]] int put_in_place(const std::string& temporary, const std::string& target);

// The words for a file that has taken its place while the sync of its folder failed, made before
// the file takes its place, with room for any failure: once it is in place, a shortage would tell
// of a failure for a file that was saved.
class NotDurable {
 public:
  explicit NotDurable(std::string_view path);

  // The most bytes that words() can give.
  std::size_t most_bytes() const noexcept { return reason_at_ + REASON_ROOM - 1; }
  // The words for the failure of the sync with this errno, written into the room kept.
  std::string words(int code) && noexcept;

 private:
  static constexpr std::size_t REASON_ROOM = 256;

  std::string words_;
  std::size_t reason_at_;
};

// A file that create_new() made, removed again unless it is kept, so that a write that fails leaves
// nothing behind. It removes the file that it made and nothing else: not a file that has taken its
// name since.
class CreatedFile {
 public:
  explicit CreatedFile(const std::string& path);
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile();

  File& file() { return file_; }
  // Waits until the bytes are on stable storage, and closes the file.
  void sync_and_close();
  // Then keeps the file, for put_in_place() to give it its name: its folder is synced after that
  // rename, and a sync before it would only fail a write that might yet succeed.
  void keep() noexcept { kept_ = true; }

 private:
  std::string path_;
  File file_;
  FileIdentity identity_;
  bool kept_ = false;
};

}  // namespace quarvel::support
