#pragma once

#include "core/support/error.h"

namespace quarvel::arrow {

// An array or a file that breaks the rules of the format. The message is a lower-case detail, for
// the caller to put into words of its own.
class Error : public EngineError {
 public:
  using EngineError::EngineError;
};

class MissingMagic : public EngineError {
 public:
  MissingMagic() : EngineError("missing ARROW1 magic bytes") {}
};

// The file has become shorter than its footer said.
class TruncatedFile : public EngineError {
 public:
  TruncatedFile() : EngineError("unexpected end of file") {}
};

}  // namespace quarvel::arrow
