/*
 * Moves runs of named elements between the controller's tables and plain int64_t values, a type
 * wide enough for unsigned words and signed double words alike. An ElementRange supplies the
 * table, start address and width, and all access goes through the controller's Load and Store.
 */
#include "element_access.h"

namespace tqsim
{

int32_t LoadDoubleWord(const Controller &controller, int address)
{
    const uint32_t low = controller.Load(Table::kRegisters, address);
    const uint32_t high = controller.Load(Table::kRegisters, address + 1);
    // Joined as unsigned and only then made signed: high 0xFFFF with low 0xFFFE gives -2.
    return static_cast<int32_t>((high << 16) | low);
}

std::vector<int64_t> LoadElements(const Controller &controller, const ElementRange &elements)
{
    std::vector<int64_t> values;
    const Table table = elements.table();
    for (int i = 0; i < elements.count; ++i) {
        const int address = elements.address() + elements.width() * i;
        if (elements.segment->kind == ElementKind::kDoubleWord) {
            values.push_back(LoadDoubleWord(controller, address));
        } else {
            values.push_back(controller.Load(table, address));
        }
    }
    return values;
}

void StoreElements(Controller &controller, const ElementRange &elements,
                   const std::vector<int64_t> &values)
{
    std::vector<uint16_t> words;
    for (int64_t v : values) {
        // Wraps a negative value modulo 2^32, so -2 becomes the words 0xFFFE and 0xFFFF, low word
        // first.
        const uint32_t bits = static_cast<uint32_t>(v);
        words.push_back(static_cast<uint16_t>(bits & 0xFFFF));
        if (elements.segment->kind == ElementKind::kDoubleWord)
            words.push_back(static_cast<uint16_t>(bits >> 16));
    }
    // A single Store lets the axis program see both halves of each double word together.
    controller.Store(elements.table(), elements.address(), words);
}

} // namespace tqsim
