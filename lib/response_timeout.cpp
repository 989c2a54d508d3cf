/* The response time-out, chosen by the user through the environment. */
#include "response_timeout.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "AppIntf/src/platform.h"

/* How much of an ignored value the log line shows. */
#define RT_SHOWN_CHARS 64

extern "C" int rt_timeout_from_env(tl_log *log)
{
    char *text = plat_env_copy(RT_TIMEOUT_VARIABLE);
    if (text == NULL)
        return RT_DEFAULT_MS;
    // A result of 0 marks a text that was not taken, and the last line turns it into the default.
    const int ms = TQ_TimeoutFromText(text);
    if (ms == 0)
        tl_note(log,
                RT_TIMEOUT_VARIABLE "=%.*s%s ignored (not a whole number of ms in %d..%d); "
                                    "time-out %d ms",
                RT_SHOWN_CHARS, text, strlen(text) > RT_SHOWN_CHARS ? "..." : "", RT_MIN_MS,
                RT_MAX_MS, RT_DEFAULT_MS);
    // The note above still prints text, so it is freed only here.
    free(text);
    return ms != 0 ? ms : RT_DEFAULT_MS;
}

extern "C" void rt_apply(modbus_t *ctx, int ms)
{
    // libmodbus takes whole seconds plus microseconds below 1000000: 1500 ms becomes 1 s and
    // 500000 us.
    const uint32_t sec = (uint32_t)ms / 1000u, usec = (uint32_t)(ms % 1000) * 1000u;
    modbus_set_response_timeout(ctx, sec, usec);
    modbus_set_byte_timeout(ctx, sec, usec);
}

extern "C" int rt_timeout_ms(modbus_t *ctx)
{
    uint32_t sec = 0, usec = 0;
    modbus_get_response_timeout(ctx, &sec, &usec);
    // The reverse of rt_apply: 1 s and 500000 us give 1500, and a part below a millisecond is
    // dropped.
    return (int)(sec * 1000u + usec / 1000u);
}
