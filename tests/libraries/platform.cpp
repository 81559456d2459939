// Opens the layers under the routines to the tests.
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/support/error.h"
#include "native/support/altrep_method.h"
#include "native/support/objects.h"
#include "native/support/poll.h"
#include "native/support/protect.h"
#include "native/support/routine.h"
#include "rapi/r.h"

// R runs this at each check for an interrupt.
extern "C" void (*R_PolledEvents)();

namespace quarvel {
namespace {

SEXP calling_frame() { return R_GetCurrentEnv(); }

SEXP binding_type(SEXP name, SEXP env) { return Rf_ScalarInteger(R_GetBindingType(name, env)); }

SEXP delayed_expression(SEXP name, SEXP env) { return R_DelayedBindingExpression(name, env); }

SEXP resizable_list(SEXP capacity) {
  return R_allocResizableVector(VECSXP, Rf_asInteger(capacity));
}

SEXP capacity(SEXP x) {
  return R_isResizable(x) ? Rf_ScalarInteger(static_cast<int>(R_maxLength(x))) : R_NilValue;
}

// Resizes the list and stores a fresh number in its last slot.
SEXP resize(SEXP list, SEXP length) {
  const int count = Rf_asInteger(length);
  R_resizeVector(list, count);
  SET_VECTOR_ELT(list, count - 1, Rf_ScalarInteger(count));
  return R_NilValue;
}

bool scope_ended = false;

// A scope of the engine's that R's jump must not skip.
struct EngineScope {
  EngineScope() { scope_ended = false; }
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;
  ~EngineScope() { scope_ended = true; }
};

// For "interrupt", the engine's poll finds one while a scope of the engine's is open.
SEXP throw_from_engine(SEXP kind, SEXP bytes) {
  const std::string_view how = r_support::text_of(STRING_ELT(kind, 0));
  const std::string_view text(reinterpret_cast<const char*>(RAW(bytes)), XLENGTH(bytes));
  return r_support::call_engine([&]() -> SEXP {
    const EngineScope scope;
    if (how == "error") throw support::EngineError(std::string(text));
    if (how == "interrupt") r_support::call_r([] { r_support::report_interrupt(); });
    if (how == "shortage") throw std::bad_alloc();
    throw std::logic_error(std::string(text));
  });
}

// Whether the scope of the last throw_from_engine() ended.
SEXP engine_scope_ended() { return r_support::r_flag(scope_ended); }

// What the layers of nested_calls() saw as they ended, innermost first.
std::array<const char*, 16> unwound{};
std::size_t unwound_count = 0;

void note(const char* what) {
  if (unwound_count < unwound.size()) unwound[unwound_count++] = what;
}

struct NotedScope {
  NotedScope() = default;
  NotedScope(const NotedScope&) = delete;
  NotedScope& operator=(const NotedScope&) = delete;
  ~NotedScope() { note("scope ended"); }
};

void note_undoing(bool jumped) { note(jumped ? "undone" : "kept"); }

// Evaluates the call in layers[from] and those inside it: "undo" a step that is undone on failure,
// "undo calling R" one whose undoing calls R as C++ unwinds, "engine" a scope of the engine's that
// calls R, and "throw" an engine's failure in place of the call.
void run_layers(SEXP layers, R_xlen_t from, SEXP call, SEXP env, SEXP& value) {
  if (from == XLENGTH(layers)) {
    value = Rf_eval(call, env);
    return;
  }
  const std::string_view kind = r_support::text_of(STRING_ELT(layers, from));
  const auto inner = [&] { run_layers(layers, from + 1, call, env, value); };
  if (kind == "throw") throw support::EngineError("thrown");
  if (kind == "engine") {
    r_support::call_engine([&] {
      const NotedScope scope;
      r_support::call_r(inner);
    });
  } else if (kind == "undo calling R") {
    r_support::unwind_protect(inner, [](bool jumped) {
      r_support::call_r([] { R_gc(); });
      note_undoing(jumped);
    });
  } else {
    r_support::unwind_protect(inner, [](bool jumped) { note_undoing(jumped); });
  }
}

// Evaluates `call` in `env` inside the layers, outermost first, whose ends unwound() then tells.
SEXP nested_calls(SEXP layers, SEXP call, SEXP env) {
  SEXP value = R_NilValue;
  run_layers(layers, 0, call, env, value);
  return value;
}

SEXP take_unwound() {
  SEXP notes = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(unwound_count));
  PROTECT(notes);
  for (std::size_t i = 0; i < unwound_count; ++i) {
    SET_STRING_ELT(notes, static_cast<R_xlen_t>(i), Rf_mkChar(unwound[i]));
  }
  unwound_count = 0;
  UNPROTECT(1);
  return notes;
}

int polls_left;
double stall_seconds;  // at the chosen poll; none for an interrupt
void (*usual_poll_hook)();

void count_poll() {
  if (--polls_left > 0) return;
  R_PolledEvents = usual_poll_hook;
  if (stall_seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(stall_seconds));
  } else {
    std::raise(SIGINT);
  }
}

SEXP eval_with_poll_hook(SEXP number, double seconds, SEXP call, SEXP env) {
  polls_left = Rf_asInteger(number);
  stall_seconds = seconds;
  usual_poll_hook = std::exchange(R_PolledEvents, count_poll);
  // However the call ends, for a poll may fail before the chosen one.
  SEXP value = R_NilValue;
  r_support::unwind_protect([&] { value = Rf_eval(call, env); },
                            [](bool) { R_PolledEvents = usual_poll_hook; });
  return value;
}

// Evaluates `call`, whose poll of that number finds an interrupt. It must fail in no other way.
SEXP interrupt_at_poll(SEXP number, SEXP call, SEXP env) {
  return eval_with_poll_hook(number, 0, call, env);
}

// Evaluates `call`, whose poll of that number first waits that many seconds, as after a slow step.
SEXP stall_at_poll(SEXP number, SEXP seconds, SEXP call, SEXP env) {
  return eval_with_poll_hook(number, Rf_asReal(seconds), call, env);
}

// Whether the vector inside one of R's own wrappers is counted as referenced elsewhere too.
SEXP wrapped_is_shared(SEXP x) { return r_support::r_flag(MAYBE_SHARED(R_altrep_data1(x))); }

R_altrep_class_t fresh_strings_class;

// "text 0" a thousand times, then "text 1" and so on, from a vector that keeps none of them alive.
SEXP fresh_strings(SEXP length) { return R_new_altrep(fresh_strings_class, length, R_NilValue); }

R_xlen_t fresh_strings_length(SEXP x) { return Rf_asInteger(R_altrep_data1(x)); }

SEXP fresh_string(SEXP, R_xlen_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "text %d", static_cast<int>(i / 1000));
  return Rf_mkChar(text);
}

R_altrep_class_t throwing_strings_class;

// Strings whose reading throws what `kind` names, as a method that ran out of memory would.
SEXP throwing_strings(SEXP kind) { return R_new_altrep(throwing_strings_class, kind, R_NilValue); }

R_xlen_t one_string(SEXP) { return 1; }

SEXP throwing_string(SEXP x, R_xlen_t) {
  if (r_support::text_of(STRING_ELT(R_altrep_data1(x), 0)) == "error")
    throw support::EngineError("an element could not be read");
  throw std::logic_error("broken element");
}

R_altrep_class_t failing_doubles_class;

// Doubles whose reading signals the condition, as another package's vector may.
SEXP failing_doubles(SEXP condition) {
  return R_new_altrep(failing_doubles_class, condition, R_NilValue);
}

R_xlen_t two_doubles(SEXP) { return 2; }

double signal_condition(SEXP x, R_xlen_t) {
  r_support::Protect protect;
  Rf_eval(protect(Rf_lang2(Rf_install("stop"), R_altrep_data1(x))), R_BaseEnv);
  protect.release();
  return 0;
}

// Leaves this process `headroom` bytes of address space beyond what it has mapped, as `ulimit -v`
// would: too little for the stack of another thread.
SEXP limit_address_space(SEXP headroom) {
  std::size_t mapped_pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &mapped_pages) != 1) mapped_pages = 0;
    std::fclose(statm);
  }
  if (mapped_pages == 0) Rf_error("cannot tell the mapped pages");
  const auto limit =
      static_cast<rlim_t>(mapped_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) +
                          static_cast<std::size_t>(Rf_asReal(headroom)));
  const rlimit tight{limit, limit};
  if (setrlimit(RLIMIT_AS, &tight) != 0) Rf_error("cannot limit the address space");
  return R_NilValue;
}

void register_classes(DllInfo* dll) {
  fresh_strings_class = R_make_altstring_class("fresh_strings", "platform", dll);
  r_support::set_method<fresh_strings_length>(r_support::slot::altrep_Length, fresh_strings_class);
  r_support::set_method<fresh_string>(r_support::slot::altstring_Elt, fresh_strings_class);

  throwing_strings_class = R_make_altstring_class("throwing_strings", "platform", dll);
  r_support::set_method<one_string>(r_support::slot::altrep_Length, throwing_strings_class);
  r_support::set_method<throwing_string>(r_support::slot::altstring_Elt, throwing_strings_class);

  failing_doubles_class = R_make_altreal_class("failing_doubles", "platform", dll);
  r_support::set_method<two_doubles>(r_support::slot::altrep_Length, failing_doubles_class);
  r_support::set_method<signal_condition>(r_support::slot::altreal_Elt, failing_doubles_class);
}

}  // namespace
}  // namespace quarvel

extern "C" attribute_visible void R_init_platform(DllInfo* dll) {
  using namespace quarvel;
  const R_CallMethodDef routines[] = {
      QUARVEL_ROUTINE(calling_frame),
      QUARVEL_ROUTINE(binding_type),
      QUARVEL_ROUTINE(delayed_expression),
      QUARVEL_ROUTINE(resizable_list),
      QUARVEL_ROUTINE(capacity),
      QUARVEL_ROUTINE(resize),
      QUARVEL_ROUTINE(throw_from_engine),
      QUARVEL_ROUTINE(engine_scope_ended),
      QUARVEL_ROUTINE(interrupt_at_poll),
      QUARVEL_ROUTINE(stall_at_poll),
      QUARVEL_ROUTINE(nested_calls),
      QUARVEL_ROUTINE(take_unwound),
      QUARVEL_ROUTINE(fresh_strings),
      QUARVEL_ROUTINE(wrapped_is_shared),
      QUARVEL_ROUTINE(throwing_strings),
      QUARVEL_ROUTINE(failing_doubles),
      QUARVEL_ROUTINE(limit_address_space),
      {},
  };
  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
  register_classes(dll);
}
