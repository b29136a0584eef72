/*
 * Scalar types of the VISA and IVI C interfaces.
 *
 * The include guards are the conventional ones of visatype.h and vpptype.h, so a program that
 * includes a vendor's visatype.h before or after this header compiles: whichever comes first
 * defines the types, and both agree on their sizes (32-bit handles and status codes on every
 * platform, 16-bit booleans).
 */
#ifndef __VISATYPE_HEADER__
#define __VISATYPE_HEADER__

#include <limits.h>
#include <stdarg.h>

#if defined(_WIN64) || ((defined(__GNUC__) || defined(__clang__)) && (LONG_MAX > 0x7FFFFFFFL))
#define _VISA_ENV_IS_64_BIT
#endif

#define _VI_FUNC
#define _VI_FUNCC
#define _VI_FUNCH
/* Spelled out because the signedness of plain char is up to the compiler; the typedef of ViInt8
   depends on it. */
#define _VI_SIGNED signed
#define _VI_PTR *

/* Built on int, not long: long is 64 bits wide on LP64 systems, while int stays at 32 there and on
   Windows. */
typedef unsigned int ViUInt32;
typedef _VI_SIGNED int ViInt32;
typedef ViUInt32 _VI_PTR ViPUInt32;
typedef ViInt32 _VI_PTR ViPInt32;
/* The ViA types are plain pointers, identical to the ViP ones. They mark an array argument but
   carry no length. */
typedef ViUInt32 _VI_PTR ViAUInt32;
typedef ViInt32 _VI_PTR ViAInt32;

#ifndef _VI_INT64_UINT64_DEFINED
typedef unsigned long long ViUInt64;
typedef _VI_SIGNED long long ViInt64;
typedef ViUInt64 _VI_PTR ViPUInt64;
typedef ViInt64 _VI_PTR ViPInt64;
#define _VI_INT64_UINT64_DEFINED
#endif

typedef unsigned short ViUInt16;
typedef _VI_SIGNED short ViInt16;
typedef ViUInt16 _VI_PTR ViPUInt16;
typedef ViInt16 _VI_PTR ViPInt16;
typedef ViInt16 _VI_PTR ViAInt16;

typedef unsigned char ViUInt8;
typedef _VI_SIGNED char ViInt8;
typedef ViUInt8 _VI_PTR ViPUInt8;
typedef ViInt8 _VI_PTR ViPInt8;

/* Plain char is a distinct type from both ViInt8 and ViByte, so ordinary C strings convert to
   ViPChar without a cast, while ViPByte needs one. */
typedef char ViChar;
typedef ViChar _VI_PTR ViPChar;
typedef ViChar _VI_PTR ViAChar;
typedef unsigned char ViByte;
typedef ViByte _VI_PTR ViPByte;

typedef void _VI_PTR ViAddr;
typedef ViAddr _VI_PTR ViPAddr;

typedef float ViReal32;
typedef double ViReal64;
typedef ViReal32 _VI_PTR ViPReal32;
typedef ViReal64 _VI_PTR ViPReal64;
typedef ViReal64 _VI_PTR ViAReal64;

/* ViBuf and ViPBuf are the same type, a pointer to bytes; ViPBuf is not a pointer to a ViBuf. */
typedef ViPByte ViBuf;
typedef const ViByte _VI_PTR ViConstBuf;
typedef ViPByte ViPBuf;
typedef ViChar _VI_PTR ViString;
typedef const ViChar _VI_PTR ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef ViString ViKeyId;
typedef ViPChar ViPString;

typedef ViUInt16 ViBoolean;
typedef ViBoolean _VI_PTR ViPBoolean;

/* Signed, so a code with the top bit set is negative and `status < VI_SUCCESS` tells errors from
   warnings. */
typedef ViInt32 ViStatus;
typedef ViStatus _VI_PTR ViPStatus;
typedef ViUInt32 ViVersion;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViSession _VI_PTR ViPSession;
typedef ViSession _VI_PTR ViASession;
typedef ViUInt32 ViAttr;
typedef ViUInt32 ViAccessMode;
typedef ViUInt32 ViEventType;
typedef ViUInt32 ViEvent;
typedef ViUInt32 ViFindList;
typedef ViUInt32 ViJobId;

#ifdef _VISA_ENV_IS_64_BIT
/* These three change width with the platform. A callee that writes a ViAttrState through a pointer
   fills 8 bytes here, so the variable behind it must not be a ViUInt32. */
typedef ViUInt64 ViAttrState;
typedef ViUInt64 ViBusAddress;
typedef ViUInt64 ViBusSize;
#else
typedef ViUInt32 ViAttrState;
typedef ViUInt32 ViBusAddress;
typedef ViUInt32 ViBusSize;
#endif

typedef va_list ViVAList;

#define VI_NULL (0)
#define VI_TRUE (1)
#define VI_FALSE (0)
#define VI_SUCCESS (0L)

#endif /* __VISATYPE_HEADER__ */

/* Instrument-driver status codes (the vpptype.h convention). */
#ifndef __VPPTYPE_HEADER__
#define __VPPTYPE_HEADER__

/* The cast turns the unsigned pattern into a negative status: 0xBFFC0001 becomes -1074003967. The
   last digit is the position of the rejected argument, 1 to 8. */
#define VI_ERROR_PARAMETER1 ((ViStatus)0xBFFC0001L)
#define VI_ERROR_PARAMETER2 ((ViStatus)0xBFFC0002L)
#define VI_ERROR_PARAMETER3 ((ViStatus)0xBFFC0003L)
#define VI_ERROR_PARAMETER4 ((ViStatus)0xBFFC0004L)
#define VI_ERROR_PARAMETER5 ((ViStatus)0xBFFC0005L)
#define VI_ERROR_PARAMETER6 ((ViStatus)0xBFFC0006L)
#define VI_ERROR_PARAMETER7 ((ViStatus)0xBFFC0007L)
#define VI_ERROR_PARAMETER8 ((ViStatus)0xBFFC0008L)
#define VI_ERROR_FAIL_ID_QUERY ((ViStatus)0xBFFC0011L)
#define VI_ERROR_INV_RESPONSE ((ViStatus)0xBFFC0012L)
/* The warnings have the top bit clear and so are positive: 0x3FFC0101 is 1073479937. A test for `<
   VI_SUCCESS` lets them pass, a test for `!= VI_SUCCESS` does not. */
#define VI_WARN_NSUP_ID_QUERY ((ViStatus)0x3FFC0101L)
#define VI_WARN_NSUP_RESET ((ViStatus)0x3FFC0102L)
#define VI_WARN_NSUP_SELF_TEST ((ViStatus)0x3FFC0103L)
#define VI_WARN_NSUP_ERROR_QUERY ((ViStatus)0x3FFC0104L)
#define VI_WARN_NSUP_REV_QUERY ((ViStatus)0x3FFC0105L)

#endif /* __VPPTYPE_HEADER__ */
