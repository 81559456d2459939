// What tests switch in the guards. A guard asks here by name; the routines that set it, and the
// probes that show a guard's parts on their own, live in diagnostics.cpp.
// The folder's own header: no other folder includes it.
#pragma once

namespace quarvel::guards {

// Whether the base16 guard compares the closures' sources too. A test may switch it off.
bool base16_compares_sources();

}  // namespace quarvel::guards
