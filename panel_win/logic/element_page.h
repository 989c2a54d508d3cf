// The element test page without its dialog: the area tables, the input
// check, the read and write dispatch by element id and the six operations
// with the texts they log.
#ifndef KORVEX_ELEMENT_PAGE_H
#define KORVEX_ELEMENT_PAGE_H

#include <cstdint>
#include <ctime>
#include <string>

#include "link_state.h"

namespace korvex
{

enum ElementKind : uint16_t { kBitElement = 0, kWord16 = 1, kWord32 = 2 };

struct RegTypeItem {
    uint16_t nId;        // 0..17; word rows are 10..17
    const char *strName; // entry of the area list
    int bWritable;
    uint16_t nBaseAddr; // shown only
    uint16_t nSize;     // element numbers run 0..nSize-1
    uint16_t nKind;     // ElementKind
};

const int kBitRegTypeCount = 10;
const int kWordRegTypeCount = 8;
extern const RegTypeItem g_bitRegTypes[kBitRegTypeCount];
extern const RegTypeItem g_wordRegTypes[kWordRegTypeCount];
const int kInitialBitIndex = 2;  // "位：M"
const int kInitialWordIndex = 0; // "字：D"

struct RegRequest {
    uint16_t nId;
    uint16_t nStart;
    uint16_t nCount;
};

extern const char kParamError[];     // range, number or count invalid
extern const char kNotWritable[];    // write on a read-only area
extern const char kCountOverLimit[]; // more than one request carries
extern const char kNotConnected[];

// Checks the typed number and count against the area at list index (-1 for
// none) of the bit or word table. Returns the empty text and fills request,
// or the message to show.
std::string CheckParam(bool bWord, bool bWrite, int index, const std::string &numberText,
                       const std::string &countText, RegRequest *request);

// The library call of element id: bit ids take one byte per element, 16-bit
// word ids one word, id 17 two words. The element windows M_SYS, D_SYS and
// C32 add their offset to start. An id without a call gives RC_ERR_PARAM.
int ReadElements(int cid, uint16_t id, uint16_t start, uint16_t count, void *buffer);
int WriteElements(int cid, uint16_t id, uint16_t start, uint16_t count, const void *buffer);

// The base address of an area as shown: "0x%04x" or "%d".
std::string BaseAddressText(const RegTypeItem &item, bool hex);

enum class ElementOp { BitRead, WriteOn, WriteOff, WordRead, RandomWrite, SequentialWrite };

// What the page's controls hold when an operation button is pressed.
struct ElementInputs {
    int areaIndex = -1; // list selection
    std::string numberText;
    std::string countText;
    bool hex = true; // "十六进制" checked
};

struct ElementOutcome {
    enum Kind {
        Refused, // message: shown by the page, nothing was called
        Failed,  // result: shown with the error display, nothing logged
        Done,    // text: appended to the log
    } kind;
    std::string message;
    int result = 0;
    std::string text;
};

// One operation button: the check, the connection test, the library call.
// nextRandom draws the values of the random write.
ElementOutcome RunElementOperation(ElementOp op, const ElementInputs &inputs, LinkState link,
                                   int (*nextRandom)());

// A log entry ("Y-MM-DD hh:mm:ss\r\n" text "\r\n\r\n") put before the log's
// previous content.
std::string PrependLogEntry(const std::tm &now, const std::string &text,
                            const std::string &previous);

} // namespace korvex

#endif
