// R's interface as R 4.6 has it. Include this header, never R's own: on an older R it supplies
// what is missing, under the same names, and leaves each part to R from the release that has it
// working.
#pragma once

#include <string_view>

#define R_NO_REMAP
#define STRICT_R_HEADERS

#include <R.h>
#include <Rinternals.h>
#include <Rversion.h>
// These need the declarations above.
#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
// For Rf_onintr(), which signals a user interrupt, and returns when interrupts are suspended: R
// declares it beside the graphics devices.
#include <R_ext/GraphicsEngine.h>

namespace quarvel::rapi {

// The room behind a vector that its maker is known to have over-allocated. Older releases of
// data.table do that without making the vector resizable.
R_xlen_t allocated_length(SEXP x);

// The C library's name of the locale's code set, in which R looks for the encoding of native
// strings.
std::string_view native_codeset();

}  // namespace quarvel::rapi

// R 4.5 brought these.
#if R_VERSION < R_Version(4, 5, 0)

namespace quarvel::rapi {

SEXP get_var(SEXP symbol, SEXP env, bool inherits);
SEXP get_var_or(SEXP symbol, SEXP env, bool inherits, SEXP fallback);
SEXP parent_env(SEXP env);

bool any_attribute(SEXP x);
void clear_attributes(SEXP x);

SEXP closure_formals(SEXP closure);
SEXP closure_body(SEXP closure);
SEXP closure_env(SEXP closure);
SEXP make_closure(SEXP formals, SEXP body, SEXP env);

bool char_is_ascii(SEXP string);
bool char_is_utf8(SEXP string);
bool char_is_latin1(SEXP string);

}  // namespace quarvel::rapi

#define R_getVar ::quarvel::rapi::get_var
#define R_getVarEx ::quarvel::rapi::get_var_or
#define R_ParentEnv ::quarvel::rapi::parent_env
#define ANY_ATTRIB ::quarvel::rapi::any_attribute
#define CLEAR_ATTRIB ::quarvel::rapi::clear_attributes
#define R_ClosureFormals ::quarvel::rapi::closure_formals
#define R_ClosureBody ::quarvel::rapi::closure_body
#define R_ClosureEnv ::quarvel::rapi::closure_env
#define R_mkClosure ::quarvel::rapi::make_closure
#define Rf_charIsASCII ::quarvel::rapi::char_is_ascii
#define Rf_charIsUTF8 ::quarvel::rapi::char_is_utf8
#define Rf_charIsLatin1 ::quarvel::rapi::char_is_latin1

#endif

// Only R 4.6 has these, or has them working.
#if R_VERSION < R_Version(4, 6, 0)

enum R_BindingType_t {
  R_BindingTypeUnbound,
  R_BindingTypeValue,
  R_BindingTypeMissing,
  R_BindingTypeDelayed,
  R_BindingTypeForced,
  R_BindingTypeActive,
};

namespace quarvel::rapi {

SEXP calling_frame();

R_BindingType_t binding_type(SEXP symbol, SEXP env);
SEXP delayed_expression(SEXP symbol, SEXP env);
SEXP delayed_environment(SEXP symbol, SEXP env);
SEXP forced_expression(SEXP symbol, SEXP env);
void make_forced_binding(SEXP symbol, SEXP expression, SEXP value, SEXP env);

SEXP alloc_resizable(SEXPTYPE type, R_xlen_t capacity);
bool is_resizable(SEXP x);
R_xlen_t max_length(SEXP x);
void resize(SEXP x, R_xlen_t length);

SEXP map_attributes(SEXP x, SEXP (*visit)(SEXP tag, SEXP value, void* data), void* data);
R_xlen_t attribute_count(SEXP x);

}  // namespace quarvel::rapi

// Macros, so that they win over a declaration that does not work. R 4.2 and R 4.5 declare
// R_GetCurrentEnv, which answers the base environment to a .Call made in an interpreted function,
// through eval() or at top level, and the frame of the caller's caller to one made in a compiled
// function.
#define R_GetCurrentEnv ::quarvel::rapi::calling_frame
#define R_GetBindingType ::quarvel::rapi::binding_type
#define R_DelayedBindingExpression ::quarvel::rapi::delayed_expression
#define R_DelayedBindingEnvironment ::quarvel::rapi::delayed_environment
#define R_ForcedBindingExpression ::quarvel::rapi::forced_expression
#define R_MakeForcedBinding ::quarvel::rapi::make_forced_binding
#define R_allocResizableVector ::quarvel::rapi::alloc_resizable
#define R_isResizable ::quarvel::rapi::is_resizable
#define R_maxLength ::quarvel::rapi::max_length
#define R_resizeVector ::quarvel::rapi::resize
#define R_mapAttrib ::quarvel::rapi::map_attributes
#define R_getAttribCount ::quarvel::rapi::attribute_count

#endif
