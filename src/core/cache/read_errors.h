// The folder's own header: no other folder includes it.
#pragma once

#include <string_view>

#include "core/arrow/error.h"
#include "core/cache/error.h"
#include "core/support/file.h"

namespace quarvel::cache {

// The result of read(), with the failures of the layers below in the cache's words. `input` names
// what is being read where it is no Arrow file, and an I/O error names its `path`.
template <class Read>
auto with_read_errors(std::string_view path, std::string_view input, Read read) {
  try {
    return read();
  } catch (const arrow::MissingMagic&) {
    throw ArrowCacheError::not_arrow_file(input);
  } catch (const arrow::Error& fault) {
    throw ArrowCacheError::invalid_file(fault.message());
  } catch (const arrow::TruncatedFile& fault) {
    throw ArrowCacheError::io(path, fault.message());
  } catch (const support::IoError& refusal) {
    throw ArrowCacheError::io(path, refusal.message());
  } catch (const support::NotRegularFile&) {
    throw ArrowCacheError::not_regular_file();
  }
}

}  // namespace quarvel::cache
