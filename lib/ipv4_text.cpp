#include "ipv4_text.h"

#include <string.h>

extern "C" int ipv4_dotted_decimal(const char *field, size_t size)
{
    if (memchr(field, '\0', size) == NULL)
        return 0;
    const char *p = field;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.')
            return 0;
        if (*p < '0' || *p > '9')
            return 0;
        const char *first = p;
        int value = 0;
        while (*p >= '0' && *p <= '9' && p - first < 3)
            value = value * 10 + (*p++ - '0');
        if ((*p >= '0' && *p <= '9') || value > 255 || (*first == '0' && p - first > 1))
            return 0;
    }
    return *p == '\0';
}
