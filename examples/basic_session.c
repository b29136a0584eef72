/*
 * basic_session: one supply from opening to closing, with the error handling a real program
 * needs.
 *
 *   basic_session RESOURCE [OPTIONS]
 *   basic_session TCPIP::192.168.1.50::8003::SOCKET
 *   basic_session ASRL/dev/ttyUSB0::INSTR "DriverSetup=MCADDR:6;Baudrate:9600"
 *
 * Every QUVEN_ call returns a ViStatus: negative for a failure, positive for a warning. After a
 * failure, QUVEN_GetError gives the composed description and clears the session's error record.
 */
#include <stdio.h>
#include <stdlib.h>

#include "QUVEN.h"

/* Prints the session's recorded error (vi 0: the error of a failed open). */
static void report(ViSession vi, ViStatus status, const char *what) {
    ViStatus code = 0;
    ViChar description[1024];
    /* The buffer rule: with a short buffer the text is cut, never overrun. */
    if (QUVEN_GetError(vi, &code, (ViInt32)sizeof description, description) < 0 ||
        description[0] == '\0') {
        QUVEN_error_message(vi, status, description);
    }
    fprintf(stderr, "%s failed (status 0x%08lX):\n%s\n", what, (unsigned long)(ViUInt32)status,
            description);
}

/* Stops at the first failure; warnings are reported and the program goes on. */
#define CHECK(vi, call)                                \
    do {                                               \
        ViStatus status_ = (call);                     \
        if (status_ < 0) {                             \
            report((vi), status_, #call);              \
            goto done;                                 \
        }                                              \
        if (status_ > 0) report((vi), status_, #call); \
    } while (0)

int main(int argc, char **argv) {
    ViSession vi = VI_NULL;
    ViReal64 voltage = 0.0, current = 0.0;
    ViBoolean constantCurrent = VI_FALSE;
    ViChar model[256], message[257];
    ViInt32 code = 0;
    int entries = 0;
    int result = EXIT_FAILURE;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s RESOURCE [OPTIONS]\n", argv[0]);
        return 2;
    }

    /* No reset (the supply keeps what it does), no *IDN? at open; the option string may carry
     * DriverSetup for a serial link. */
    CHECK(VI_NULL,
          QUVEN_InitWithOptions(argv[1], VI_FALSE, VI_FALSE, argc == 3 ? argv[2] : "", &vi));

    CHECK(vi, QUVEN_GetAttributeViString(vi, "", QUVEN_ATTR_INSTRUMENT_MODEL, (ViInt32)sizeof model,
                                         model));
    printf("model: %s\n", model);

    /* The checks keep UVL <= voltage <= OVP and current <= OCP: protection limits first. */
    CHECK(vi, QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 6.0));
    CHECK(vi, QUVEN_ConfigureVoltageLevel(vi, "1", 5.0));
    CHECK(vi, QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 1.0));
    CHECK(vi, QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE));

    CHECK(vi, QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &voltage));
    CHECK(vi, QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_CURRENT, &current));
    CHECK(vi, QUVEN_QueryOutputState(vi, "1", QUVEN_VAL_OUTPUT_CONSTANT_CURRENT, &constantCurrent));
    printf("measured: %.3f V, %.3f A, %s\n", voltage, current,
           constantCurrent ? "constant current" : "not in constant current");

    /* The instrument's own error queue, read until it reports no error. */
    do {
        CHECK(vi, QUVEN_error_query(vi, &code, message));
        if (code != 0) printf("instrument error: %ld %s\n", (long)code, message);
    } while (code != 0 && ++entries < 32);

    CHECK(vi, QUVEN_ConfigureOutputEnabled(vi, "1", VI_FALSE));
    result = EXIT_SUCCESS;

done:
    /* Close in every case; a failed open left vi at VI_NULL. */
    if (vi != VI_NULL) QUVEN_close(vi);
    return result;
}
