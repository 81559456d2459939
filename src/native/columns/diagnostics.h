// What tests can count or inject in the paths that copy and write columns.
#pragma once

#include <cstdint>

#include "native/support/probes.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

enum class CopyCounter {
  OwnedCapture,
  CompactCopy,
  StagedNew,
  OldJournal,
  NativeScratchAllocated,
  MutationTargetCopy,
  CombineCopiedPayloadBytes,
  CombineRootRBytes,
  CombinePartitionRBytes,
  Count,
};

using NativeCopyCounters = r_support::Counters<CopyCounter, double>;

inline NativeCopyCounters native_copy_counters;

template <class Number>
void count_copied_bytes(CopyCounter counter, Number bytes) {
  native_copy_counters.add(counter, static_cast<double>(bytes));
}

// Bytes of engine-held cells that were copied into R to be written.
inline double compatibility_bytes = 0;

enum class StringScanCounter { Scans, Elements, Count };

inline r_support::Counters<StringScanCounter, double> owned_string_scans;

struct RowReadCounter {
  bool counting = false;
  double reads = 0;
};

inline RowReadCounter reference_row_reads;

// A loop may count a whole block at once.
inline void count_reference_row_read(R_xlen_t rows = 1) {
  if (reference_row_reads.counting) reference_row_reads.reads += static_cast<double>(rows);
}

// Has the engine count the storages of compact cells that it holds for columns: once, before it
// makes any.
void start_counting_owned_storages();
// How many it holds, over the process.
std::int64_t live_owned_storages();

// The aggregates that R may ask a metadata proxy for, as bits of the mask that a test reads.
enum class ProxyAggregate { NoNa = 1, Sum = 2, Min = 4, Max = 8 };

// Notes that R asked a proxy for one, while a test records them.
void note_proxy_aggregate(ProxyAggregate which);

// If a test has armed it: disarms it and reports an interrupt, as the poll that follows would.
void maybe_inject_write_interrupt();

}  // namespace quarvel::r_columns
