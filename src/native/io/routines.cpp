#include "native/io/routines.h"

namespace quarvel::io {

r_support::RoutineTable routines() {
  static const R_CallMethodDef table[] = {
      QUARVEL_ROUTINE(C_quarvel_metadata),
      QUARVEL_ROUTINE(C_quarvel_read),
      QUARVEL_ROUTINE(C_quarvel_prepare_dta_selection),
      QUARVEL_ROUTINE(C_quarvel_read_prepared_dta),
      QUARVEL_ROUTINE(C_quarvel_close_prepared_dta),
      QUARVEL_ROUTINE(C_quarvel_write),
      QUARVEL_ROUTINE(C_quarvel_write_path_kind),
      QUARVEL_ROUTINE(C_quarvel_check_write_destination),
      QUARVEL_ROUTINE(C_quarvel_put_in_place),
      QUARVEL_ROUTINE(C_quarvel_has_bytes_encoding),
      QUARVEL_ROUTINE(C_quarvel_owned_utf8_ready),
      QUARVEL_ROUTINE(C_quarvel_save_arrow),
      QUARVEL_ROUTINE(C_quarvel_datasig),
      QUARVEL_ROUTINE(C_quarvel_open_arrow),
      QUARVEL_ROUTINE(C_quarvel_close_arrow),
      QUARVEL_ROUTINE(C_quarvel_read_arrow),
      QUARVEL_ROUTINE(C_quarvel_arrow_metadata),
  };
  return table;
}

}  // namespace quarvel::io
