#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/error.h"
#include "core/support/interrupt.h"

namespace quarvel::testing {

// A path of the test's own, removed with this object.
class TempFile {
 public:
  // Nothing is there yet.
  TempFile() {
    static int count = 0;
    path_ = ::testing::TempDir() + "quarvel-" + std::to_string(getpid()) + "-" +
            std::to_string(++count);
  }
  explicit TempFile(std::string_view contents) : TempFile() {
    std::ofstream(path_, std::ios::binary) << contents;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { unlink(path_.c_str()); }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A folder of the test's own, so that it can tell what else a write left there.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "quarvel-folder-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { std::filesystem::remove_all(path_); }

  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  // Of what is in it, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      found.push_back(entry.path().filename().string());
    }
    std::ranges::sort(found);
    return found;
  }

 private:
  std::filesystem::path path_;
};

inline std::string file_contents(const std::filesystem::path& path) {
  std::ostringstream contents;
  contents << std::ifstream(path, std::ios::binary).rdbuf();
  return contents.str();
}

// A folder of the files that other programs wrote. Tests skip without it.
inline std::optional<std::filesystem::path> corpus_folder(std::string_view name) {
  const char* corpus = std::getenv("QUARVEL_CORPUS");
  if (corpus == nullptr) return std::nullopt;
  return std::filesystem::path(corpus) / name;
}

// What a caller's poll throws on finding an interrupt, as R's does on its way back to R.
class Interrupt final : public support::ForeignUnwind {};

inline const std::string INTERRUPTED = "(interrupted)";

// A poll that finds an interrupt at its call of that number, counting its calls in `polls`.
inline support::InterruptPoll interrupt_at_poll(int number, int& polls) {
  return [number, &polls] {
    if (++polls == number) throw Interrupt();
  };
}

// The message of the engine error that action() throws, or INTERRUPTED when the poll's interrupt
// came through it as it was thrown.
template <class Action>
std::string error_of(Action&& action) {
  try {
    action();
  } catch (const support::EngineError& error) {
    return std::string(error.message());
  } catch (const Interrupt&) {
    return INTERRUPTED;
  }
  return "(no error)";
}

}  // namespace quarvel::testing
