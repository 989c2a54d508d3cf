// Every exported element call behind one signature, so that a table of
// cases can name the call and the test runs it with a buffer large enough
// for any count.
#ifndef TQ_ELEMENT_CALLS_H
#define TQ_ELEMENT_CALLS_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "TQ_PlcLink.h"

namespace tqtest
{

struct ElementCall {
    std::string name;
    bool is_write;
    // Runs the call with a shared buffer (or a null one) of any size.
    std::function<int(int cid, uint16_t start, uint16_t count, bool null_buffer)> run;
};

// The buffers the calls read from and write into: room for the largest
// count an element call can be given (C32 takes two words per element).
inline std::vector<uint8_t> &BitBuffer()
{
    static std::vector<uint8_t> buffer(65536 + 1);
    return buffer;
}

inline std::vector<uint16_t> &WordBuffer()
{
    static std::vector<uint16_t> buffer(2 * 65536 + 2);
    return buffer;
}

template <typename T, typename Buffer>
ElementCall MakeCall(const char *name, int (*fn)(int, uint16_t, uint16_t, T *), Buffer &(*buffer)())
{
    return {name, std::is_const<T>::value,
            [fn, buffer](int cid, uint16_t start, uint16_t count, bool null_buffer) {
                return fn(cid, start, count, null_buffer ? nullptr : buffer().data());
            }};
}

inline const std::vector<ElementCall> &AllElementCalls()
{
    static const std::vector<ElementCall> calls = {
        MakeCall("TQ_ReadBits_X", TQ_ReadBits_X, BitBuffer),
        MakeCall("TQ_ReadBits_Y", TQ_ReadBits_Y, BitBuffer),
        MakeCall("TQ_ReadBits_M", TQ_ReadBits_M, BitBuffer),
        MakeCall("TQ_ReadBits_S", TQ_ReadBits_S, BitBuffer),
        MakeCall("TQ_ReadBits_T", TQ_ReadBits_T, BitBuffer),
        MakeCall("TQ_ReadBits_C", TQ_ReadBits_C, BitBuffer),
        MakeCall("TQ_ReadBits_F", TQ_ReadBits_F, BitBuffer),
        MakeCall("TQ_ReadBits_B", TQ_ReadBits_B, BitBuffer),
        MakeCall("TQ_ReadBits_L", TQ_ReadBits_L, BitBuffer),
        MakeCall("TQ_WriteBits_Y", TQ_WriteBits_Y, BitBuffer),
        MakeCall("TQ_WriteBits_M", TQ_WriteBits_M, BitBuffer),
        MakeCall("TQ_WriteBits_S", TQ_WriteBits_S, BitBuffer),
        MakeCall("TQ_WriteBits_F", TQ_WriteBits_F, BitBuffer),
        MakeCall("TQ_WriteBits_B", TQ_WriteBits_B, BitBuffer),
        MakeCall("TQ_WriteBits_L", TQ_WriteBits_L, BitBuffer),
        MakeCall("TQ_ReadWord_D", TQ_ReadWord_D, WordBuffer),
        MakeCall("TQ_ReadWord_R", TQ_ReadWord_R, WordBuffer),
        MakeCall("TQ_ReadWord_VD", TQ_ReadWord_VD, WordBuffer),
        MakeCall("TQ_ReadWord_RD", TQ_ReadWord_RD, WordBuffer),
        MakeCall("TQ_ReadWord_T", TQ_ReadWord_T, WordBuffer),
        MakeCall("TQ_ReadWord_C16", TQ_ReadWord_C16, WordBuffer),
        MakeCall("TQ_ReadWord_C32", TQ_ReadWord_C32, WordBuffer),
        MakeCall("TQ_WriteWord_D", TQ_WriteWord_D, WordBuffer),
        MakeCall("TQ_WriteWord_R", TQ_WriteWord_R, WordBuffer),
        MakeCall("TQ_WriteWord_VD", TQ_WriteWord_VD, WordBuffer),
        MakeCall("TQ_WriteWord_RD", TQ_WriteWord_RD, WordBuffer),
    };
    return calls;
}

inline const ElementCall &Call(const std::string &name)
{
    for (const ElementCall &call : AllElementCalls())
        if (call.name == name)
            return call;
    throw std::invalid_argument("no element call " + name);
}

} // namespace tqtest

#endif // TQ_ELEMENT_CALLS_H
