// The free text that a dataset or a variable can carry, in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel::stata {

struct DtaNote {
  std::uint32_t number = 0;
  std::string text;

  friend bool operator==(const DtaNote&, const DtaNote&) = default;
};

struct DtaCharacteristic {
  std::string name;
  std::string value;

  friend bool operator==(const DtaCharacteristic&, const DtaCharacteristic&) = default;
};

struct Annotations {
  std::vector<DtaNote> notes;
  std::vector<DtaCharacteristic> characteristics;
};

}  // namespace quarvel::stata
