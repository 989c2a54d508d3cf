// Elements read and written by name on the controller's memory: a bit as
// 0/1, a word as unsigned 16-bit, a double word as signed 32-bit (two
// registers, low word first).
#pragma once

#include <cstdint>
#include <vector>

#include "controller.h"
#include "elements.h"

namespace tqsim
{

// The signed 32-bit value in holding registers `address` (low word) and
// `address` + 1.
int32_t LoadDoubleWord(const Controller &controller, int address);

std::vector<int64_t> LoadElements(const Controller &controller, const ElementRange &elements);

// `values` holds one value per element, each within its kind's range. The
// axis program sees the write as it sees one from the host.
void StoreElements(Controller &controller, const ElementRange &elements,
                   const std::vector<int64_t> &values);

} // namespace tqsim
