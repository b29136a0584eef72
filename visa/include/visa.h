/*
 * QUVEN VISA layer: the message-based subset of the VISA I/O library (VPP-4.3 C bindings) that the
 * driver and the IVI engine use, for raw TCP sockets and serial ports on Linux.
 *
 * The include guard is the conventional one of visa.h, so this header and a vendor's visa.h never
 * both take effect in one translation unit. Symbols of the library are hidden: a process that also
 * loads a system VISA library sees no clash.
 *
 * Pointers: a null buffer, format, output pointer or formatted-I/O argument gives
 * VI_ERROR_USER_BUF (a null resource name VI_ERROR_INV_RSRC_NAME) and nothing is sent. Optional
 * counts (retCnt) may be VI_NULL. Strings returned through ViChar[] parameters and string
 * attributes need a buffer of at least 256 bytes. A closed or unknown handle gives
 * VI_ERROR_INV_OBJECT.
 *
 * Statuses below zero are failures; VI_ATTR_TMO_VALUE bounds every transfer (VI_ERROR_TMO) and a
 * link that drops gives VI_ERROR_CONN_LOST. The I/O trace is described in docs/visa.md
 * (environment variable QUVEN_VISA_TRACE).
 */
#ifndef __VISA_HEADER__
#define __VISA_HEADER__

#include "QUVEN_visatype.h"

#define VI_SPEC_VERSION (0x00500800UL)

#if defined(__cplusplus)
extern "C" {
#endif

/* Resource manager and sessions. */
ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi);
/* Resource names: TCPIP[board]::host::port::SOCKET, ASRL<n>[::INSTR] (ASRL1 is /dev/ttyS0),
 * ASRL<device path>[::INSTR]; keywords are case-insensitive. A malformed name gives
 * VI_ERROR_INV_RSRC_NAME, a well-formed one that no transport here serves (GPIB, USB, VXI-11)
 * VI_ERROR_RSRC_NFOUND. timeout bounds connecting; 0 (VI_NULL) means the 2000 ms default.
 * mode: VI_NULL / VI_NO_LOCK, or VI_LOAD_CONFIG (no configuration store: VISA defaults and
 * VI_WARN_CONFIG_NLOADED); lock requests are refused with VI_ERROR_INV_ACC_MODE. */
ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                         ViPSession vi);
/* Closing a resource-manager session closes every session opened through it.
 * VI_NULL gives VI_WARN_NULL_OBJECT. */
ViStatus _VI_FUNC viClose(ViObject vi);

/* Attributes. viGetAttribute writes exactly the attribute's size; string attributes (ids with
 * the top bit set) are copied into a caller buffer of at least 256 bytes. */
ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue);
ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void _VI_PTR attrValue);

/* desc must hold at least 256 bytes. vi may be VI_NULL or any handle. */
ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);

/* Basic I/O. retCnt may be VI_NULL; it is set also on failure. */
ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);

/* Formatted I/O buffers. */
ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);
ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask);

/* Formatted I/O. Sizes follow VISA: %ld is a ViInt32, %hd a ViInt16, %lld a ViInt64, %le a
 * ViReal64 (%e alone a ViReal32 in reads). Every %s, %[, %t, %T that stores in a read format needs
 * a width or the # size form; an unbounded one gives VI_ERROR_NSUP_FMT before any I/O. A reply
 * that does not fit the read format gives VI_ERROR_INV_RESPONSE; destinations not reached are
 * left untouched. viQueryf holds the link from its write to the end of its read. */
ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...);
ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params);
ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList params);
ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                            ViVAList params);

#if defined(__cplusplus)
}
#endif

/* Attributes. */
#define VI_ATTR_RSRC_CLASS (0xBFFF0001UL)
#define VI_ATTR_RSRC_NAME (0xBFFF0002UL)
#define VI_ATTR_RSRC_IMPL_VERSION (0x3FFF0003UL)
#define VI_ATTR_RSRC_LOCK_STATE (0x3FFF0004UL)
#define VI_ATTR_MAX_QUEUE_LENGTH (0x3FFF0005UL)
#define VI_ATTR_USER_DATA_32 (0x3FFF0007UL)
#define VI_ATTR_USER_DATA_64 (0x3FFF000AUL)
#ifdef _VISA_ENV_IS_64_BIT
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_64
#else
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_32
#endif
#define VI_ATTR_SEND_END_EN (0x3FFF0016UL)
#define VI_ATTR_TERMCHAR (0x3FFF0018UL)
#define VI_ATTR_TMO_VALUE (0x3FFF001AUL)
#define VI_ATTR_IO_PROT (0x3FFF001CUL)
#define VI_ATTR_DMA_ALLOW_EN (0x3FFF001EUL)
#define VI_ATTR_ASRL_BAUD (0x3FFF0021UL)
#define VI_ATTR_ASRL_DATA_BITS (0x3FFF0022UL)
#define VI_ATTR_ASRL_PARITY (0x3FFF0023UL)
#define VI_ATTR_ASRL_STOP_BITS (0x3FFF0024UL)
#define VI_ATTR_ASRL_FLOW_CNTRL (0x3FFF0025UL)
#define VI_ATTR_RD_BUF_OPER_MODE (0x3FFF002AUL)
#define VI_ATTR_RD_BUF_SIZE (0x3FFF002BUL)
#define VI_ATTR_WR_BUF_OPER_MODE (0x3FFF002DUL)
#define VI_ATTR_WR_BUF_SIZE (0x3FFF002EUL)
#define VI_ATTR_SUPPRESS_END_EN (0x3FFF0036UL)
#define VI_ATTR_TERMCHAR_EN (0x3FFF0038UL)
#define VI_ATTR_ASRL_AVAIL_NUM (0x3FFF00ACUL)
#define VI_ATTR_ASRL_CTS_STATE (0x3FFF00AEUL)
#define VI_ATTR_ASRL_DCD_STATE (0x3FFF00AFUL)
#define VI_ATTR_ASRL_DISCARD_NULL (0x3FFF00B0UL)
#define VI_ATTR_ASRL_DSR_STATE (0x3FFF00B1UL)
#define VI_ATTR_ASRL_DTR_STATE (0x3FFF00B2UL)
#define VI_ATTR_ASRL_END_IN (0x3FFF00B3UL)
#define VI_ATTR_ASRL_END_OUT (0x3FFF00B4UL)
#define VI_ATTR_ASRL_REPLACE_CHAR (0x3FFF00BEUL)
#define VI_ATTR_ASRL_RI_STATE (0x3FFF00BFUL)
#define VI_ATTR_ASRL_RTS_STATE (0x3FFF00C0UL)
#define VI_ATTR_ASRL_XON_CHAR (0x3FFF00C1UL)
#define VI_ATTR_ASRL_XOFF_CHAR (0x3FFF00C2UL)
#define VI_ATTR_RM_SESSION (0x3FFF00C4UL)
#define VI_ATTR_INTF_INST_NAME (0xBFFF00E9UL)
#define VI_ATTR_RSRC_SPEC_VERSION (0x3FFF0170UL)
#define VI_ATTR_INTF_TYPE (0x3FFF0171UL)
#define VI_ATTR_GPIB_PRIMARY_ADDR (0x3FFF0172UL)
#define VI_ATTR_GPIB_SECONDARY_ADDR (0x3FFF0173UL)
#define VI_ATTR_RSRC_MANF_NAME (0xBFFF0174UL)
#define VI_ATTR_RSRC_MANF_ID (0x3FFF0175UL)
#define VI_ATTR_INTF_NUM (0x3FFF0176UL)
#define VI_ATTR_FILE_APPEND_EN (0x3FFF0192UL)
#define VI_ATTR_TCPIP_ADDR (0xBFFF0195UL)
#define VI_ATTR_TCPIP_HOSTNAME (0xBFFF0196UL)
#define VI_ATTR_TCPIP_PORT (0x3FFF0197UL)
#define VI_ATTR_TCPIP_DEVICE_NAME (0xBFFF0199UL)
#define VI_ATTR_TCPIP_NODELAY (0x3FFF019AUL)
#define VI_ATTR_TCPIP_KEEPALIVE (0x3FFF019BUL)
#define VI_ATTR_ASRL_CONNECTED (0x3FFF01BBUL)
#define VI_ATTR_ASRL_BREAK_STATE (0x3FFF01BCUL)
#define VI_ATTR_ASRL_BREAK_LEN (0x3FFF01BDUL)
#define VI_ATTR_ASRL_ALLOW_TRANSMIT (0x3FFF01BEUL)
#define VI_ATTR_TCPIP_HISLIP_OVERLAP_EN (0x3FFF0300UL)
#define VI_ATTR_TCPIP_HISLIP_VERSION (0x3FFF0301UL)
#define VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB (0x3FFF0302UL)
#define VI_ATTR_TCPIP_IS_HISLIP (0x3FFF0303UL)

/* Events (ids only; the layer has no event support). */
#define VI_EVENT_IO_COMPLETION (0x3FFF2009UL)
#define VI_EVENT_SERVICE_REQ (0x3FFF200BUL)
#define VI_EVENT_EXCEPTION (0xBFFF200EUL)
#define VI_ALL_ENABLED_EVENTS (0x3FFF7FFFUL)

/* Completion and warning codes. */
#define VI_SUCCESS_EVENT_EN ((ViStatus)0x3FFF0002L)
#define VI_SUCCESS_EVENT_DIS ((ViStatus)0x3FFF0003L)
#define VI_SUCCESS_QUEUE_EMPTY ((ViStatus)0x3FFF0004L)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005L)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006L)
#define VI_WARN_QUEUE_OVERFLOW ((ViStatus)0x3FFF000CL)
#define VI_WARN_CONFIG_NLOADED ((ViStatus)0x3FFF0077L)
#define VI_SUCCESS_DEV_NPRESENT ((ViStatus)0x3FFF007DL)
#define VI_SUCCESS_TRIG_MAPPED ((ViStatus)0x3FFF007EL)
#define VI_SUCCESS_QUEUE_NEMPTY ((ViStatus)0x3FFF0080L)
#define VI_WARN_NULL_OBJECT ((ViStatus)0x3FFF0082L)
#define VI_WARN_NSUP_ATTR_STATE ((ViStatus)0x3FFF0084L)
#define VI_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085L)
#define VI_WARN_NSUP_BUF ((ViStatus)0x3FFF0088L)
#define VI_SUCCESS_NCHAIN ((ViStatus)0x3FFF0098L)
#define VI_SUCCESS_NESTED_SHARED ((ViStatus)0x3FFF0099L)
#define VI_SUCCESS_NESTED_EXCLUSIVE ((ViStatus)0x3FFF009AL)
#define VI_SUCCESS_SYNC ((ViStatus)0x3FFF009BL)
#define VI_WARN_EXT_FUNC_NIMPL ((ViStatus)0x3FFF00A9L)

/* Error codes. */
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000L)
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000EL)
#define VI_ERROR_INV_SESSION VI_ERROR_INV_OBJECT
#define VI_ERROR_RSRC_LOCKED ((ViStatus)0xBFFF000FL)
#define VI_ERROR_INV_EXPR ((ViStatus)0xBFFF0010L)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011L)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012L)
#define VI_ERROR_INV_ACC_MODE ((ViStatus)0xBFFF0013L)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015L)
#define VI_ERROR_CLOSING_FAILED ((ViStatus)0xBFFF0016L)
#define VI_ERROR_INV_DEGREE ((ViStatus)0xBFFF001BL)
#define VI_ERROR_INV_JOB_ID ((ViStatus)0xBFFF001CL)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001DL)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001EL)
#define VI_ERROR_ATTR_READONLY ((ViStatus)0xBFFF001FL)
#define VI_ERROR_INV_LOCK_TYPE ((ViStatus)0xBFFF0020L)
#define VI_ERROR_INV_ACCESS_KEY ((ViStatus)0xBFFF0021L)
#define VI_ERROR_INV_EVENT ((ViStatus)0xBFFF0026L)
#define VI_ERROR_INV_MECH ((ViStatus)0xBFFF0027L)
#define VI_ERROR_HNDLR_NINSTALLED ((ViStatus)0xBFFF0028L)
#define VI_ERROR_INV_HNDLR_REF ((ViStatus)0xBFFF0029L)
#define VI_ERROR_INV_CONTEXT ((ViStatus)0xBFFF002AL)
#define VI_ERROR_QUEUE_OVERFLOW ((ViStatus)0xBFFF002DL)
#define VI_ERROR_NENABLED ((ViStatus)0xBFFF002FL)
#define VI_ERROR_ABORT ((ViStatus)0xBFFF0030L)
#define VI_ERROR_RAW_WR_PROT_VIOL ((ViStatus)0xBFFF0034L)
#define VI_ERROR_RAW_RD_PROT_VIOL ((ViStatus)0xBFFF0035L)
#define VI_ERROR_OUTP_PROT_VIOL ((ViStatus)0xBFFF0036L)
#define VI_ERROR_INP_PROT_VIOL ((ViStatus)0xBFFF0037L)
#define VI_ERROR_BERR ((ViStatus)0xBFFF0038L)
#define VI_ERROR_IN_PROGRESS ((ViStatus)0xBFFF0039L)
#define VI_ERROR_INV_SETUP ((ViStatus)0xBFFF003AL)
#define VI_ERROR_QUEUE_ERROR ((ViStatus)0xBFFF003BL)
#define VI_ERROR_ALLOC ((ViStatus)0xBFFF003CL)
#define VI_ERROR_INV_MASK ((ViStatus)0xBFFF003DL)
#define VI_ERROR_IO ((ViStatus)0xBFFF003EL)
#define VI_ERROR_INV_FMT ((ViStatus)0xBFFF003FL)
#define VI_ERROR_NSUP_FMT ((ViStatus)0xBFFF0041L)
#define VI_ERROR_LINE_IN_USE ((ViStatus)0xBFFF0042L)
#define VI_ERROR_NSUP_MODE ((ViStatus)0xBFFF0046L)
#define VI_ERROR_SRQ_NOCCURRED ((ViStatus)0xBFFF004AL)
#define VI_ERROR_INV_SPACE ((ViStatus)0xBFFF004EL)
#define VI_ERROR_INV_OFFSET ((ViStatus)0xBFFF0051L)
#define VI_ERROR_INV_WIDTH ((ViStatus)0xBFFF0052L)
#define VI_ERROR_NSUP_OFFSET ((ViStatus)0xBFFF0054L)
#define VI_ERROR_NSUP_VAR_WIDTH ((ViStatus)0xBFFF0055L)
#define VI_ERROR_WINDOW_NMAPPED ((ViStatus)0xBFFF0057L)
#define VI_ERROR_RESP_PENDING ((ViStatus)0xBFFF0059L)
#define VI_ERROR_NLISTENERS ((ViStatus)0xBFFF005FL)
#define VI_ERROR_NCIC ((ViStatus)0xBFFF0060L)
#define VI_ERROR_NSYS_CNTLR ((ViStatus)0xBFFF0061L)
#define VI_ERROR_NSUP_OPER ((ViStatus)0xBFFF0067L)
#define VI_ERROR_INTR_PENDING ((ViStatus)0xBFFF0068L)
#define VI_ERROR_ASRL_PARITY ((ViStatus)0xBFFF006AL)
#define VI_ERROR_ASRL_FRAMING ((ViStatus)0xBFFF006BL)
#define VI_ERROR_ASRL_OVERRUN ((ViStatus)0xBFFF006CL)
#define VI_ERROR_TRIG_NMAPPED ((ViStatus)0xBFFF006EL)
#define VI_ERROR_NSUP_ALIGN_OFFSET ((ViStatus)0xBFFF0070L)
#define VI_ERROR_USER_BUF ((ViStatus)0xBFFF0071L)
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072L)
#define VI_ERROR_NSUP_WIDTH ((ViStatus)0xBFFF0076L)
#define VI_ERROR_INV_PARAMETER ((ViStatus)0xBFFF0078L)
#define VI_ERROR_INV_PROT ((ViStatus)0xBFFF0079L)
#define VI_ERROR_INV_SIZE ((ViStatus)0xBFFF007BL)
#define VI_ERROR_WINDOW_MAPPED ((ViStatus)0xBFFF0080L)
#define VI_ERROR_NIMPL_OPER ((ViStatus)0xBFFF0081L)
#define VI_ERROR_INV_LENGTH ((ViStatus)0xBFFF0083L)
#define VI_ERROR_INV_MODE ((ViStatus)0xBFFF0091L)
#define VI_ERROR_SESN_NLOCKED ((ViStatus)0xBFFF009CL)
#define VI_ERROR_MEM_NSHARED ((ViStatus)0xBFFF009DL)
#define VI_ERROR_LIBRARY_NFOUND ((ViStatus)0xBFFF009EL)
#define VI_ERROR_NSUP_INTR ((ViStatus)0xBFFF009FL)
#define VI_ERROR_INV_LINE ((ViStatus)0xBFFF00A0L)
#define VI_ERROR_FILE_ACCESS ((ViStatus)0xBFFF00A1L)
#define VI_ERROR_FILE_IO ((ViStatus)0xBFFF00A2L)
#define VI_ERROR_NSUP_LINE ((ViStatus)0xBFFF00A3L)
#define VI_ERROR_NSUP_MECH ((ViStatus)0xBFFF00A4L)
#define VI_ERROR_INTF_NUM_NCONFIG ((ViStatus)0xBFFF00A5L)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6L)
#define VI_ERROR_MACHINE_NAVAIL ((ViStatus)0xBFFF00A7L)
#define VI_ERROR_NPERMISSION ((ViStatus)0xBFFF00A8L)

/* Other values. */
#define VI_FIND_BUFLEN (256)

#define VI_INTF_GPIB (1)
#define VI_INTF_VXI (2)
#define VI_INTF_GPIB_VXI (3)
#define VI_INTF_ASRL (4)
#define VI_INTF_PXI (5)
#define VI_INTF_TCPIP (6)
#define VI_INTF_USB (7)
#define VI_INTF_RIO (8)
#define VI_INTF_FIREWIRE (9)

#define VI_PROT_NORMAL (1)
#define VI_PROT_FDC (2)
#define VI_PROT_HS488 (3)
#define VI_PROT_4882_STRS (4)
#define VI_PROT_USBTMC_VENDOR (5)

#define VI_NO_LOCK (0)
#define VI_EXCLUSIVE_LOCK (1)
#define VI_SHARED_LOCK (2)
#define VI_LOAD_CONFIG (4)

#define VI_TMO_IMMEDIATE (0L)
#define VI_TMO_INFINITE (0xFFFFFFFFUL)

#define VI_NO_SEC_ADDR (0xFFFF)
#define VI_ANY_HNDLR (0)
#define VI_UNKNOWN_LA (-1)
#define VI_UNKNOWN_SLOT (-1)
#define VI_UNKNOWN_LEVEL (-1)

#define VI_QUEUE (1)
#define VI_HNDLR (2)
#define VI_SUSPEND_HNDLR (4)
#define VI_ALL_MECH (0xFFFF)

#define VI_FLUSH_ON_ACCESS (1)
#define VI_FLUSH_WHEN_FULL (2)
#define VI_FLUSH_DISABLE (3)

#define VI_READ_BUF (1)
#define VI_WRITE_BUF (2)
#define VI_READ_BUF_DISCARD (4)
#define VI_WRITE_BUF_DISCARD (8)
#define VI_IO_IN_BUF (16)
#define VI_IO_OUT_BUF (32)
#define VI_IO_IN_BUF_DISCARD (64)
#define VI_IO_OUT_BUF_DISCARD (128)
#define VI_ASRL_IN_BUF VI_IO_IN_BUF
#define VI_ASRL_OUT_BUF VI_IO_OUT_BUF
#define VI_ASRL_IN_BUF_DISCARD VI_IO_IN_BUF_DISCARD
#define VI_ASRL_OUT_BUF_DISCARD VI_IO_OUT_BUF_DISCARD

#define VI_ASRL_PAR_NONE (0)
#define VI_ASRL_PAR_ODD (1)
#define VI_ASRL_PAR_EVEN (2)
#define VI_ASRL_PAR_MARK (3)
#define VI_ASRL_PAR_SPACE (4)

#define VI_ASRL_STOP_ONE (10)
#define VI_ASRL_STOP_ONE5 (15)
#define VI_ASRL_STOP_TWO (20)

#define VI_ASRL_FLOW_NONE (0)
#define VI_ASRL_FLOW_XON_XOFF (1)
#define VI_ASRL_FLOW_RTS_CTS (2)
#define VI_ASRL_FLOW_DTR_DSR (4)

#define VI_ASRL_END_NONE (0)
#define VI_ASRL_END_LAST_BIT (1)
#define VI_ASRL_END_TERMCHAR (2)
#define VI_ASRL_END_BREAK (3)

#define VI_STATE_ASSERTED (1)
#define VI_STATE_UNASSERTED (0)
#define VI_STATE_UNKNOWN (-1)

#endif /* __VISA_HEADER__ */
