/*
 * rs485_bus: two supplies on one RS-485 bus, each its own session on the same serial port,
 * told apart by the address in DriverSetup. Every command goes out as A<nnn><command>, so only
 * the addressed supply acts on it.
 *
 *   rs485_bus RESOURCE ADDRESS1 ADDRESS2 [BAUD]
 *   rs485_bus ASRL/dev/ttyUSB0::INSTR 5 6 9600
 */
#include <stdio.h>
#include <stdlib.h>

#include "QUVEN.h"

struct Supply {
    const char *address;
    ViSession vi;
    ViReal64 level;
};

static int failed(ViSession vi, ViStatus status, const char *what) {
    ViStatus code = 0;
    ViChar description[1024];
    if (status >= 0) return 0;
    if (QUVEN_GetError(vi, &code, (ViInt32)sizeof description, description) < 0 ||
        description[0] == '\0') {
        QUVEN_error_message(vi, status, description);
    }
    fprintf(stderr, "%s failed:\n%s\n", what, description);
    return 1;
}

static int open_supply(const char *resource, const char *baud, struct Supply *s) {
    char options[128];
    ViChar model[256];
    /* DriverSetup is the last entry of the option string: it takes the rest of it. */
    snprintf(options, sizeof options, "QueryInstrStatus=1,DriverSetup=MCADDR:%s;Baudrate:%s",
             s->address, baud);
    if (failed(VI_NULL,
               QUVEN_InitWithOptions((ViRsrc)resource, VI_FALSE, VI_FALSE, options, &s->vi),
               "open")) {
        return 1;
    }
    if (failed(s->vi,
               QUVEN_GetAttributeViString(s->vi, "", QUVEN_ATTR_INSTRUMENT_MODEL,
                                          (ViInt32)sizeof model, model),
               "model")) {
        return 1;
    }
    printf("address %s: %s\n", s->address, model);
    return 0;
}

int main(int argc, char **argv) {
    struct Supply supplies[2] = {{NULL, VI_NULL, 3.3}, {NULL, VI_NULL, 5.0}};
    const char *baud = argc > 4 ? argv[4] : "115200";
    int result = EXIT_FAILURE;
    int i;

    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s RESOURCE ADDRESS1 ADDRESS2 [BAUD]\n", argv[0]);
        return 2;
    }
    supplies[0].address = argv[2];
    supplies[1].address = argv[3];

    for (i = 0; i < 2; ++i) {
        if (open_supply(argv[1], baud, &supplies[i])) goto done;
    }
    /* Different setpoints on each, then read both back: each answer comes from its own
     * address. */
    for (i = 0; i < 2; ++i) {
        struct Supply *s = &supplies[i];
        if (failed(s->vi, QUVEN_ConfigureVoltageLevel(s->vi, "", s->level), "voltage") ||
            failed(s->vi, QUVEN_ConfigureOutputEnabled(s->vi, "", VI_TRUE), "output on")) {
            goto done;
        }
    }
    for (i = 0; i < 2; ++i) {
        struct Supply *s = &supplies[i];
        ViReal64 v = 0.0;
        if (failed(s->vi, QUVEN_Measure(s->vi, "", QUVEN_VAL_MEASURE_VOLTAGE, &v), "measure")) {
            goto done;
        }
        printf("address %s: %.3f V\n", s->address, v);
    }
    for (i = 0; i < 2; ++i) {
        if (failed(supplies[i].vi, QUVEN_ConfigureOutputEnabled(supplies[i].vi, "", VI_FALSE),
                   "output off")) {
            goto done;
        }
    }
    result = EXIT_SUCCESS;

done:
    for (i = 0; i < 2; ++i) {
        if (supplies[i].vi != VI_NULL) QUVEN_close(supplies[i].vi);
    }
    return result;
}
