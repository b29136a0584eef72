/* A program built against an installed QUVEN: opens a simulated session and reads the driver's
 * identity, so it runs without an instrument. */
#include <stdio.h>
#include <string.h>

#include <QUVEN.h>

/* Opens a simulated driver session, reads back the driver's prefix and major version, and compares
   them with what the installed header says. It exits with 0 only if all of that works. */
int main(void) {
    ViSession vi = VI_NULL;
    ViChar prefix[256] = "";
    ViInt32 major = 0;
    ViStatus status = QUVEN_InitWithOptions("TCPIP::127.0.0.1::5025::SOCKET", VI_FALSE, VI_FALSE,
                                            "Simulate=1", &vi);
    if (status < 0) {
        /* Going through ViUInt32 keeps a negative status at eight hex digits where long has 64
           bits. */
        fprintf(stderr, "open failed: 0x%08lX\n", (unsigned long)(ViUInt32)status);
        return 1;
    }
    status = QUVEN_GetAttributeViString(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_PREFIX,
                                        (ViInt32)sizeof prefix, prefix);
    if (status >= 0) {
        status =
            QUVEN_GetAttributeViInt32(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION, &major);
    }
    /* The session is closed before the results are judged, so both exits below leave none open,
       and status still holds the result of the reads. */
    QUVEN_close(vi);
    if (status < 0 || strcmp(prefix, "QUVEN") != 0 || major != QUVEN_MAJOR_VERSION) {
        fprintf(stderr, "unexpected identity: status 0x%08lX prefix '%s' major %ld\n",
                (unsigned long)(ViUInt32)status, prefix, (long)major);
        return 1;
    }
    printf("consumer: %s %ld\n", prefix, (long)major);
    return 0;
}
