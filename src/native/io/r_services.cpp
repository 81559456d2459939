#include "bridge/r_services.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "core/columns/string_dictionary.h"
#include "core/support/checked.h"
#include "core/support/memory.h"
#include "native/columns/compact.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/support/boundary.h"
#include "native/support/objects.h"
#include "native/support/protect.h"

namespace quarvel::bridge {
namespace {

// What a vector in a slab takes beyond its data, at most: the slab's own header, and what R puts
// in front of the data and rounds it up by.
constexpr std::size_t VECTOR_ROOM = support::Slab::BLOCK_OVERHEAD + 128;

// Vectors that span this many huge pages on average leave few of them to R's headers.
constexpr std::size_t LARGE_VECTOR_BYTES = 8 * support::HUGE_PAGE_BYTES;

// What the slabs may hold before R collects for the next one: see open_vector_slab().
std::size_t slab_collection_limit = 0;

// What action() gives, or a null pointer when R jumped out of it.
template <class Action>
SEXP at_toplevel(const Action& action) {
  struct Call {
    const Action& action;
    SEXP result = nullptr;
  } call{action};
  const auto run = [](void* data) {
    Call& running = *static_cast<Call*>(data);
    running.result = r_support::call_engine(running.action);
  };
  R_ToplevelExec(run, &call);
  return call.result;
}

bool completes(void (*action)()) {
  return nullptr != at_toplevel([action] {
           action();
           return R_NilValue;
         });
}

void* take_from_slab(R_allocator_t* allocator, std::size_t bytes) {
  if (void* block = static_cast<support::Slab*>(allocator->data)->take(bytes)) return block;
  const support::Slab::Handle own = support::Slab::create(bytes + support::Slab::BLOCK_OVERHEAD);
  return own ? own->take(bytes) : nullptr;
}

void give_back_to_slab(R_allocator_t* /*allocator*/, void* block) {
  support::Slab::give_back(block);
}

}  // namespace

bool interrupt_pending() { return !completes(R_CheckUserInterrupt); }

bool gc_at_toplevel() { return completes(R_gc); }

support::Slab::Handle open_vector_slab(std::size_t count, std::size_t bytes, std::size_t threads) {
  // A size too large to count is too large to have.
  const auto at_most = [](std::optional<std::size_t> size) { return size.value_or(SIZE_MAX); };
  const auto twice = [&](std::size_t size) { return at_most(support::checked_mul(size, 2)); };
  const std::size_t room =
      at_most(support::checked_add(bytes, at_most(support::checked_mul(count, VECTOR_ROOM))));
  if (const std::size_t held = support::Slab::held_bytes();
      held > 0 && at_most(support::checked_add(held, room)) > slab_collection_limit) {
    gc_at_toplevel();
    slab_collection_limit = twice(at_most(support::checked_add(support::Slab::held_bytes(), room)));
  }
  slab_collection_limit = std::max(slab_collection_limit, twice(room));
  support::Slab::Handle slab = support::Slab::create(room);
  // R writes the header of each vector just before its data, on this thread, and so faults in a
  // huge page for it. Where they are few, among large vectors, the threads that fill the vectors
  // fault the rest as they write; otherwise all of it is faulted in at once, in parallel.
  if (slab && bytes / std::max<std::size_t>(count, 1) < LARGE_VECTOR_BYTES) slab->fault_in(threads);
  return slab;
}

SEXP alloc_vector(SEXPTYPE type, R_xlen_t length) {
  return at_toplevel([&] { return Rf_allocVector(type, length); });
}

SEXP alloc_vector_in(support::Slab& slab, SEXPTYPE type, R_xlen_t length) {
  R_allocator_t allocator{take_from_slab, give_back_to_slab, nullptr, &slab};
  return at_toplevel([&] { return Rf_allocVector3(type, length, &allocator); });
}

SEXP mk_char_len(std::string_view text) {
  if (text.empty()) return R_BlankString;
  return at_toplevel(
      [&] { return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8); });
}

SEXP translate_to_utf8(SEXP string) {
  return at_toplevel([&] { return r_support::translated_to_utf8(string); });
}

SEXP intern_symbol(const char* name) {
  return at_toplevel([&] { return Rf_install(name); });
}

SEXP set_attribute(SEXP object, SEXP symbol, SEXP value) {
  return at_toplevel([&] {
    Rf_setAttrib(object, symbol, value);
    return object;
  });
}

// R_PreserveObject() on each object would cost a search to release it, and would leave it counted
// as shared, so that the first write to a fresh column copied it.
SEXP new_keep_list() {
  return at_toplevel([] {
    r_support::Protect protect;
    SEXP head = protect(Rf_cons(R_NilValue, R_NilValue));
    R_PreserveObject(head);
    return protect.release(head);
  });
}

SEXP keep_in(SEXP keep_list, SEXP object) {
  return at_toplevel([&] {
    SETCDR(keep_list, Rf_cons(object, CDR(keep_list)));
    return object;
  });
}

void release_keep_list(SEXP keep_list) noexcept {
  for (SEXP node = keep_list; node != R_NilValue; node = CDR(node)) SETCAR(node, R_NilValue);
  R_ReleaseObject(keep_list);
}

SEXP new_owned_vector(SEXP ordinary) {
  return at_toplevel([&] { return r_columns::owned_adopt(ordinary); });
}

SEXP new_compact_vector(const columns::CompactNumeric& view, SEXP payload) {
  return at_toplevel([&] { return r_columns::wrap_engine_compact_numeric(view, payload); });
}

SEXP new_dictstring_vector(columns::DictStringStorage&& storage) {
  const auto shared = std::make_shared<const columns::DictStringStorage>(std::move(storage));
  return at_toplevel([&] { return r_columns::wrap_dictstring_storage(shared); });
}

}  // namespace quarvel::bridge
