// The pins that a path asks before it reads or writes a plain vector behind R's back.
#pragma once

namespace quarvel::guards {

// Whether the pins have been taken, every pinned closure and primitive is as it was then, and
// .Machine still holds the largest double. Runs no R code.
bool plain_public_pins_unchanged();

}  // namespace quarvel::guards
