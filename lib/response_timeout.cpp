/* The response time-out, chosen by the user through the environment. */
#include "response_timeout.h"

#include <stdint.h>
#include <stdlib.h>

#include "AppIntf/src/platform.h"

/* A whole decimal number in RT_MIN_MS..RT_MAX_MS, or 0. */
static int rt_parse_ms(const char *text)
{
    long ms = 0;
    if (*text == '\0')
        return 0;
    for (const char *c = text; *c != '\0'; c++) {
        // A sign, space, decimal point or unit suffix refuses the whole text. Testing ms before
        // the next digit is added stops a long digit string one digit after it has passed
        // RT_MAX_MS.
        if (*c < '0' || *c > '9' || ms > RT_MAX_MS)
            return 0;
        ms = ms * 10 + (*c - '0');
    }
    // Checked again because the last digit may have taken ms over RT_MAX_MS after the loop's own
    // test.
    return ms >= RT_MIN_MS && ms <= RT_MAX_MS ? (int)ms : 0;
}

extern "C" int rt_timeout_from_env(tl_log *log)
{
    char text[32];
    if (!plat_env_read(RT_TIMEOUT_VARIABLE, text, sizeof(text)))
        return RT_DEFAULT_MS;
    int ms = rt_parse_ms(text);
    if (ms != 0)
        return ms;
    tl_note(log,
            RT_TIMEOUT_VARIABLE "=%s ignored (not a whole number of ms in %d..%d); time-out %d ms",
            text, RT_MIN_MS, RT_MAX_MS, RT_DEFAULT_MS);
    return RT_DEFAULT_MS;
}

extern "C" void rt_apply(modbus_t *ctx, int ms)
{
    // libmodbus refuses a microsecond part above 999999, so whole seconds are split off: 2500 ms
    // becomes sec 2 and usec 500000.
    const uint32_t sec = (uint32_t)ms / 1000u, usec = (uint32_t)(ms % 1000) * 1000u;
    modbus_set_response_timeout(ctx, sec, usec);
    modbus_set_byte_timeout(ctx, sec, usec);
}

extern "C" int rt_timeout_ms(modbus_t *ctx)
{
    uint32_t sec = 0, usec = 0;
    modbus_get_response_timeout(ctx, &sec, &usec);
    return (int)(sec * 1000u + usec / 1000u);
}
