/* A stand-in for a VISA vendor's visatype.h: the standard include guard and the standard scalar
 * types of a 64-bit Linux build, written independently of our own types header. */
#ifndef __VISATYPE_HEADER__
#define __VISATYPE_HEADER__

/* header_vendor_types.c stops with #error unless this is defined, which shows that this header was
   the one included. */
#define VENDOR_VISATYPE_IN_USE 1

#define _VISA_ENV_IS_64_BIT
#define _VI_FAR
#define _VI_FUNC
#define _VI_FUNCC
#define _VI_FUNCH
#define _VI_SIGNED signed
#define _VI_PTR _VI_FAR *

/* int rather than long, which has 8 bytes on 64-bit Linux: header_checks.h requires 4 for ViInt32,
   ViSession, ViStatus and ViAttr. */
typedef unsigned int ViUInt32;
typedef _VI_SIGNED int ViInt32;
typedef ViUInt32 _VI_PTR ViPUInt32;
typedef ViInt32 _VI_PTR ViPInt32;
typedef unsigned long long ViUInt64;
typedef _VI_SIGNED long long ViInt64;
#define _VI_INT64_UINT64_DEFINED
typedef unsigned short ViUInt16;
typedef _VI_SIGNED short ViInt16;
typedef ViUInt16 _VI_PTR ViPUInt16;
typedef ViInt16 _VI_PTR ViPInt16;
typedef unsigned char ViUInt8;
typedef _VI_SIGNED char ViInt8;
typedef char ViChar;
typedef ViChar _VI_PTR ViPChar;
typedef unsigned char ViByte;
typedef ViByte _VI_PTR ViPByte;
typedef void _VI_PTR ViAddr;
typedef float ViReal32;
typedef double ViReal64;
typedef ViReal64 _VI_PTR ViPReal64;
typedef ViPByte ViBuf;
/* The same type as ViBuf, not a pointer to one. */
typedef ViPByte ViPBuf;
typedef const ViByte _VI_PTR ViConstBuf;
typedef ViChar _VI_PTR ViString;
typedef const ViChar _VI_PTR ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef ViUInt16 ViBoolean;
typedef ViBoolean _VI_PTR ViPBoolean;
/* Signed, so codes with the top bit set test as below zero: 0xBFFA000F is -1074135025. */
typedef ViInt32 ViStatus;
typedef ViUInt32 ViVersion;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViSession _VI_PTR ViPSession;
typedef ViUInt32 ViAttr;
typedef ViUInt64 ViAttrState;

/* A plain 0 converts to a null pointer and also compares with an integer ViSession. */
#define VI_NULL (0)
#define VI_TRUE (1)
#define VI_FALSE (0)
#define VI_SUCCESS (0L)

#endif
