#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "core/support/error.h"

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

// The message of the engine error that action() throws.
template <class Action>
std::string error_of(Action&& action) {
  try {
    action();
  } catch (const EngineError& error) {
    return error.message();
  }
  return "(no error)";
}

}  // namespace quarvel::testing
