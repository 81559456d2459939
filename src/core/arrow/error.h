#pragma once

#include "core/support/error.h"

namespace quarvel::arrow {

// An array or a file that breaks the rules of the format. The message is a lower-case detail, for
// the caller to put into words of its own.
class Error : public support::EngineError {
 public:
  using support::EngineError::EngineError;
};

class MissingMagic : public support::EngineError {
 public:
  MissingMagic() : support::EngineError("missing ARROW1 magic bytes") {}
};

// The file has become shorter than its footer said.
class TruncatedFile : public support::EngineError {
 public:
  TruncatedFile() : support::EngineError("unexpected end of file") {}
};

}  // namespace quarvel::arrow
