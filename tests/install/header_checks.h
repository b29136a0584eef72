/* The checks every header program runs, whatever came before QUVEN.h. Sizes are tested at
 * compile time (an array of negative size), prototypes by assigning the functions to pointers of
 * the documented types, C linkage by linking, and the call by running. */
#ifndef QUVEN_HEADER_CHECKS_H
#define QUVEN_HEADER_CHECKS_H

#define QUVEN_ASSERT_SIZE(type, bytes) \
    typedef char size_of_##type[(sizeof(type) == (bytes)) ? 1 : -1]

QUVEN_ASSERT_SIZE(ViSession, 4);
QUVEN_ASSERT_SIZE(ViStatus, 4);
QUVEN_ASSERT_SIZE(ViInt32, 4);
QUVEN_ASSERT_SIZE(ViAttr, 4);
QUVEN_ASSERT_SIZE(ViInt16, 2);
QUVEN_ASSERT_SIZE(ViBoolean, 2);
QUVEN_ASSERT_SIZE(ViReal64, 8);

static int runHeaderChecks(void) {
    ViStatus(_VI_FUNC * init)(ViRsrc, ViBoolean, ViBoolean, ViSession *) = QUVEN_init;
    ViStatus(_VI_FUNC * initWithOptions)(ViRsrc, ViBoolean, ViBoolean, ViConstString, ViSession *) =
        QUVEN_InitWithOptions;
    ViStatus(_VI_FUNC * closeSession)(ViSession) = QUVEN_close;
    ViStatus(_VI_FUNC * getString)(ViSession, ViConstString, ViAttr, ViInt32, ViChar *) =
        QUVEN_GetAttributeViString;
    ViStatus(_VI_FUNC * getError)(ViSession, ViStatus *, ViInt32, ViChar *) = QUVEN_GetError;
    ViStatus(_VI_FUNC * measure)(ViSession, ViConstString, ViInt32, ViReal64 *) = QUVEN_Measure;
    ViChar resource[] = "TCPIP::127.0.0.1::1::SOCKET";
    (void)initWithOptions;
    (void)closeSession;
    (void)getString;
    (void)getError;
    (void)measure;

    /* No handle to return into: refused before anything is opened. */
    if (init(resource, VI_FALSE, VI_FALSE, VI_NULL) != (ViStatus)0xBFFA000FL) return 1;
    if (QUVEN_ATTR_ID_QUERY_RESPONSE != 1150001L || VI_ERROR_PARAMETER4 != (ViStatus)0xBFFC0004L)
        return 1;
    return 0;
}

#endif
