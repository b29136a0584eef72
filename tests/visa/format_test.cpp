// The formatted I/O engines, driven through viPrintf / viScanf / viQueryf against the scripted
// peer: tables of format, input and expected result.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "visa_test_util.h"

namespace quven::visa {
namespace {

using testing::ScriptedPeer;

// A session configured the way the driver configures a TCP/IP link.
class FormatFixture {
  public:
    // Flush on access makes every formatted call self-contained: output leaves at the end of the
    // call, and the unused rest of a reply is dropped. The termination character ends a read at
    // the line feed. The 300 ms time-out keeps a case that gets no data short.
    FormatFixture() {
        io_ = rm_.open(peer_.resource());
        EXPECT_EQ(viSetAttribute(io_, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
        EXPECT_EQ(viSetBuf(io_, VI_READ_BUF | VI_WRITE_BUF, 4000), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(io_, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(io_, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(io_, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(io_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    }
    ~FormatFixture() { viClose(io_); }

    // Members are destroyed in reverse order, after the destructor body has closed io_. The
    // resource manager therefore goes before the peer that its session was connected to.
    ScriptedPeer peer_;
    test::ResourceManager rm_;
    ViSession io_ = VI_NULL;
};

// ---- write formats -------------------------------------------------------------------------

struct WriteCase {
    const char *name;
    // Wraps the whole call, because the cases differ in the number and types of their variadic
    // arguments and a table could not hold those directly.
    std::function<ViStatus(ViSession)> call;
    ViStatus status;
    // Empty for a refused format, which also checks that text ahead of the bad conversion was not
    // sent.
    const char *bytes;  // what reaches the peer
};

// Some results need a calculation. 70000 through %hd keeps the low 16 bits: 70000 - 65536 = 4464.
// 0.125 is exact in binary, so two decimals are a tie and round to the even digit, 0.12. In the
// backslash case the doubled backslashes reach viPrintf as plain characters and it expands them
// itself; octal 101 is 65, the letter A.
const WriteCase kWrites[] = {
    {"remote", [](ViSession io) { return viPrintf(io, "%s\n", "SYST:REM"); }, VI_SUCCESS,
     "SYST:REM\n"},
    {"address prefix", [](ViSession io) { return viPrintf(io, "A%03d%s\n", 7, "SYST:REM"); },
     VI_SUCCESS, "A007SYST:REM\n"},
    {"voltage", [](ViSession io) { return viPrintf(io, "SOUR:VOLT %le\n", 1.5); }, VI_SUCCESS,
     "SOUR:VOLT 1.500000e+00\n"},
    {"16-bit",
     [](ViSession io) { return viPrintf(io, "A%03dSOUR:CURR:PROT:STAT %hd\n", 5, ViInt16{1}); },
     VI_SUCCESS, "A005SOUR:CURR:PROT:STAT 1\n"},
    {"%hd keeps 16 bits", [](ViSession io) { return viPrintf(io, "%hd\n", 70000); }, VI_SUCCESS,
     "4464\n"},
    {"memory", [](ViSession io) { return viPrintf(io, "SOUR:MEM:VOLT:%i %f\n", 3, 2.25); },
     VI_SUCCESS, "SOUR:MEM:VOLT:3 2.250000\n"},
    {"compound",
     [](ViSession io) { return viPrintf(io, "A%03d*CLS;A%03d*ESE 1;A%03d*SRE 32\n", 5, 5, 5); },
     VI_SUCCESS, "A005*CLS;A005*ESE 1;A005*SRE 32\n"},
    {"%ld is 32-bit", [](ViSession io) { return viPrintf(io, "%ld,%d\n", ViInt32{-5}, 6); },
     VI_SUCCESS, "-5,6\n"},
    {"%lld", [](ViSession io) { return viPrintf(io, "%lld\n", ViInt64{-9000000000}); }, VI_SUCCESS,
     "-9000000000\n"},
    {"flags",
     [](ViSession io) {
         // The zero padding of %05.1f goes between sign and digits, so -2.5 fills five places as
         // "-02.5". The minus flag pads 42 on the right to five places, %#X puts 0X before FF, and
         // 8 in octal is 10.
         return viPrintf(io, "%+.2f|%-5d|%05.1f|%x|%#X|%o\n", 3.14159, 42, -2.5, 255, 255, 8);
     },
     VI_SUCCESS, "+3.14|42   |-02.5|ff|0XFF|10\n"},
    {"exponent forms",
     [](ViSession io) { return viPrintf(io, "%e %E %.2e %g\n", 0.0, -1234.5, 1e-300, 0.0001); },
     VI_SUCCESS, "0.000000e+00 -1.234500E+03 1.00e-300 0.0001\n"},
    {"large fixed", [](ViSession io) { return viPrintf(io, "%.1f\n", 1e20); }, VI_SUCCESS,
     "100000000000000000000.0\n"},
    {"strings", [](ViSession io) { return viPrintf(io, "%c%.3s%5s%%\n", 'A', "abcdef", "xy"); },
     VI_SUCCESS, "Aabc   xy%\n"},
    {"star width",
     [](ViSession io) { return viPrintf(io, "%*d|%-*d|%.*f\n", 4, 7, 3, 1, 2, 0.125); }, VI_SUCCESS,
     "   7|1  |0.12\n"},
    {"backslash sequences", [](ViSession io) { return viPrintf(io, "A\\tB\\101\\n"); }, VI_SUCCESS,
     "A\tBA\n"},
    {"non-finite", [](ViSession io) { return viPrintf(io, "%f %E\n", NAN, -INFINITY); }, VI_SUCCESS,
     "nan -INF\n"},
    {"unknown conversion", [](ViSession io) { return viPrintf(io, "X%q\n", 1); }, VI_ERROR_INV_FMT,
     ""},
    {"incomplete conversion", [](ViSession io) { return viPrintf(io, "X%5"); }, VI_ERROR_INV_FMT,
     ""},
    {"array", [](ViSession io) { return viPrintf(io, "%,3d\n", nullptr); }, VI_ERROR_NSUP_FMT, ""},
    {"binary block", [](ViSession io) { return viPrintf(io, "%b\n", nullptr); }, VI_ERROR_NSUP_FMT,
     ""},
    {"488.2 form", [](ViSession io) { return viPrintf(io, "%@2d\n", 1); }, VI_ERROR_NSUP_FMT, ""},
    {"huge width", [](ViSession io) { return viPrintf(io, "%99999d\n", 1); }, VI_ERROR_NSUP_FMT,
     ""},
    {"null string",
     [](ViSession io) { return viPrintf(io, "V %s\n", static_cast<const char *>(nullptr)); },
     VI_ERROR_USER_BUF, ""},
    {"null format", [](ViSession io) { return viPrintf(io, nullptr); }, VI_ERROR_USER_BUF, ""},
};

TEST(WriteFormat, ConvertsAsVisaDoes) {
    for (const WriteCase &c : kWrites) {
        SCOPED_TRACE(c.name);
        // A new session and peer for each case, so bytes or errors from one case cannot show up in
        // the next.
        FormatFixture f;
        EXPECT_EQ(c.call(f.io_), c.status);
        EXPECT_EQ(f.peer_.written(), c.bytes);
    }
}

TEST(WriteFormat, OutputLongerThanTheBufferGoesOutWhole) {
    FormatFixture f;
    // The text comes to 5 + 1000 + 4 = 1009 bytes, far more than the 16-byte buffer, so it has to
    // leave in several portions without loss or reordering.
    ASSERT_EQ(viSetBuf(f.io_, VI_WRITE_BUF, 16), VI_SUCCESS);
    std::string text(1000, 'x');
    EXPECT_EQ(viPrintf(f.io_, "DATA %s;%d\n", text.c_str(), 12), VI_SUCCESS);
    EXPECT_EQ(f.peer_.written(), "DATA " + text + ";12\n");
}

// The expected strings are cumulative, since written() returns everything the peer has received so
// far. Each check therefore also shows that nothing was sent twice.
TEST(WriteFormat, WhenFullModeHoldsTextUntilTheLineFeedOrAFlush) {
    FormatFixture f;
    ASSERT_EQ(viSetAttribute(f.io_, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL), VI_SUCCESS);
    EXPECT_EQ(viPrintf(f.io_, "VOLT %d", 5), VI_SUCCESS);
    EXPECT_EQ(f.peer_.written(), "");
    // The line feed sends the held "VOLT 5" together with ";CURR 1\n". "OUTP" comes after it and
    // stays in the buffer until the explicit flush.
    EXPECT_EQ(viPrintf(f.io_, ";CURR %d\nOUTP", 1), VI_SUCCESS);
    EXPECT_EQ(f.peer_.written(), "VOLT 5;CURR 1\n");
    EXPECT_EQ(viFlush(f.io_, VI_WRITE_BUF), VI_SUCCESS);
    EXPECT_EQ(f.peer_.written(), "VOLT 5;CURR 1\nOUTP");
    // A failed format drops only what that call added.
    EXPECT_EQ(viPrintf(f.io_, "KEEP"), VI_SUCCESS);
    // "LOSE " precedes the null argument, so it has to be taken back when the conversion fails,
    // while "KEEP" from the previous call remains. The next line feed then sends "KEEP\n".
    EXPECT_EQ(viPrintf(f.io_, "LOSE %s", static_cast<const char *>(nullptr)), VI_ERROR_USER_BUF);
    EXPECT_EQ(viPrintf(f.io_, "\n"), VI_SUCCESS);
    EXPECT_EQ(f.peer_.written(), "VOLT 5;CURR 1\nOUTPKEEP\n");
}

// ---- read formats --------------------------------------------------------------------------

// Each case scans one reply and renders what it stored, so one table covers every destination
// type. Destinations start as sentinels; guard elements after them must stay untouched.
struct ReadCase {
    const char *name;
    const char *reply;
    // Runs the scan on local destinations and writes them as text into the string, so that one
    // comparison covers both the values and the guards.
    std::function<ViStatus(ViSession, std::string *)> scan;
    ViStatus status;
    // A std::string, not a C string, because one expected value contains a zero byte in the
    // middle.
    std::string stored;
};

// std::to_string prints floating values with six decimals, which is why 15 is expected as
// "15.000000" and -2.5E-3 as "-0.002500".
template <typename T>
std::string show(const T &v) {
    return std::to_string(v);
}

// Most numeric destinations start at -1, so a -1 in the expected text means that the scan left the
// destination alone. Failing cases check this as well as the status.
const ReadCase kReads[] = {
    {"int", "42\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         ViStatus s = viScanf(io, "%d", &v);
         *out = show(v);
         return s;
     },
     VI_SUCCESS, "42"},
    {"int skips blanks", "  -17\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         ViStatus s = viScanf(io, "%d", &v);
         *out = show(v);
         return s;
     },
     VI_SUCCESS, "-17"},
    {"int from NRf", "3.7E+00\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         // The whole real number is consumed and rounded to the nearest integer, 4. The C
         // library's scanf would stop at the point and store 3.
         ViStatus s = viScanf(io, "%d", &v);
         *out = show(v);
         return s;
     },
     VI_SUCCESS, "4"},
    {"int 488.2 hex", "#H1F\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         // #H marks a hexadecimal number in IEEE 488.2 notation: 1 * 16 + 15 = 31. Plain %d
         // accepts it here, without %i or %x.
         ViStatus s = viScanf(io, "%d", &v);
         *out = show(v);
         return s;
     },
     VI_SUCCESS, "31"},
    {"int no digits", "abc\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         ViStatus s = viScanf(io, "%d", &v);
         *out = show(v);
         return s;
     },
     VI_ERROR_INV_RESPONSE, "-1"},
    {"int empty reply", "\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         // An empty reply is an invalid response, not a time-out: the line feed did arrive, but
         // there was nothing to convert.
         ViStatus s = viScanf(io, "%d", &v);
         *out = show(v);
         return s;
     },
     VI_ERROR_INV_RESPONSE, "-1"},
    {"int overlong", "123456789012345678901234567890\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         // Thirty digits fit no integer type used here. The scan reports an error instead of
         // storing a wrapped or clipped value.
         ViStatus s = viScanf(io, "%d", &v);
         *out = show(v);
         return s;
     },
     VI_ERROR_INV_RESPONSE, "-1"},
    {"%ld writes 4 bytes", "2147483647\n",
     [](ViSession io, std::string *out) {
         // The second element is a guard. If %ld stored a 64-bit long, as it does in C on 64-bit
         // Linux, the write would run into v[1] and change its -1.
         ViInt32 v[2] = {-1, -1};
         ViStatus s = viScanf(io, "%ld", &v[0]);
         *out = show(v[0]) + "," + show(v[1]);
         return s;
     },
     VI_SUCCESS, "2147483647,-1"},
    {"%ld out of range", "2147483648\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         // One more than the largest 32-bit value, 2147483647, which the case before accepts.
         ViStatus s = viScanf(io, "%ld", &v);
         *out = show(v);
         return s;
     },
     VI_ERROR_INV_RESPONSE, "-1"},
    {"%hd writes 2 bytes", "-32768\n",
     [](ViSession io, std::string *out) {
         // Again a guard: a 4-byte write through %hd would change v[1]. The reply is the lowest
         // 16-bit value, so the limit itself is accepted.
         ViInt16 v[2] = {-1, -1};
         ViStatus s = viScanf(io, "%hd", &v[0]);
         *out = show(v[0]) + "," + show(v[1]);
         return s;
     },
     VI_SUCCESS, "-32768,-1"},
    {"%hd out of range", "40000\n",
     [](ViSession io, std::string *out) {
         ViInt16 v = -1;
         // The limit is 32767. Keeping the low 16 bits would give 40000 - 65536 = -25536, so
         // reading is stricter than writing, where %hd cuts the value down.
         ViStatus s = viScanf(io, "%hd", &v);
         *out = show(v);
         return s;
     },
     VI_ERROR_INV_RESPONSE, "-1"},
    {"%i hex", "0x1F\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         ViStatus s = viScanf(io, "%i", &v);
         *out = show(v);
         return s;
     },
     VI_SUCCESS, "31"},
    {"%le", "1.5E+01\n",
     [](ViSession io, std::string *out) {
         ViReal64 v = -1;
         ViStatus s = viScanf(io, "%le", &v);
         *out = show(v);
         return s;
     },
     VI_SUCCESS, "15.000000"},
    {"%e is a ViReal32", "2.5\n",
     [](ViSession io, std::string *out) {
         // Without the l, %e stores four bytes. Storing a ViReal64 here would spill into the guard
         // v[1].
         ViReal32 v[2] = {-1, -1};
         ViStatus s = viScanf(io, "%e", &v[0]);
         *out = show(v[0]) + "," + show(v[1]);
         return s;
     },
     VI_SUCCESS, "2.500000,-1.000000"},
    {"%le pair", "1.5,-2.5E-3\n",
     [](ViSession io, std::string *out) {
         ViReal64 a = -1, b = -1;
         ViStatus s = viScanf(io, "%le,%le\n", &a, &b);
         *out = show(a) + "," + show(b);
         return s;
     },
     VI_SUCCESS, "1.500000,-0.002500"},
    {"%le pair cut short", "1.5\n",
     [](ViSession io, std::string *out) {
         ViReal64 a = -1, b = -1;
         // Values converted before the failure stay stored: a holds 1.5 although the call fails,
         // and b keeps its start value. A caller must check the status before using either.
         ViStatus s = viScanf(io, "%le,%le\n", &a, &b);
         *out = show(a) + "," + show(b);
         return s;
     },
     VI_ERROR_INV_RESPONSE, "1.500000,-1.000000"},
    {"%le garbage", "OFF\n",
     [](ViSession io, std::string *out) {
         ViReal64 v = -1;
         ViStatus s = viScanf(io, "%le", &v);
         *out = show(v);
         return s;
     },
     VI_ERROR_INV_RESPONSE, "-1.000000"},
    {"%le SCPI not-a-number", "9.91E37\n",
     [](ViSession io, std::string *out) {
         ViReal64 v = -1;
         // SCPI instruments send 9.91E37 for "not a number". It is stored as an ordinary value,
         // and compared directly because show() would print it with 38 digits before the point.
         ViStatus s = viScanf(io, "%le", &v);
         *out = v == 9.91e37 ? "9.91E37" : "?";
         return s;
     },
     VI_SUCCESS, "9.91E37"},
    {"%s word", "hello world\n",
     [](ViSession io, std::string *out) {
         char w[32] = "-";
         // Width 31 in a 32-byte array leaves one byte for the terminating zero, which the width
         // does not count. The scan stops at the blank, so "world" is dropped.
         ViStatus s = viScanf(io, "%31s", w);
         *out = w;
         return s;
     },
     VI_SUCCESS, "hello"},
    {"%s overlong", "overlongtoken\n",
     [](ViSession io, std::string *out) {
         char w[8];
         // The fill shows where writing stops: five characters and the zero take w[0] to w[5], and
         // w[6] must still be '#'. Taking seven bytes explicitly keeps the zero in the comparison.
         std::memset(w, '#', sizeof w);
         ViStatus s = viScanf(io, "%5s", w);
         *out = std::string(w, 7);
         return s;
     },
     VI_SUCCESS, std::string("overl\0#", 7)},
    {"%#s size form", "abcdef\n",
     [](ViSession io, std::string *out) {
         char w[4];
         // n goes in as the size of the array and comes back as the number of characters stored.
         // Size 4 leaves room for "abc" and the zero, so n becomes 3, without counting the zero.
         ViInt32 n = 4;
         ViStatus s = viScanf(io, "%#s", &n, w);
         *out = std::string(w) + "," + show(n);
         return s;
     },
     VI_SUCCESS, "abc,3"},
    {"%s then %s", "\"a b\"\n",
     [](ViSession io, std::string *out) {
         char w[32] = "-";
         char x[32] = "-";
         // Quotation marks have no special meaning to %s, so the quoted text is split at its
         // blank.
         ViStatus s = viScanf(io, "%31s %31s", w, x);
         *out = std::string(w) + "|" + x;
         return s;
     },
     VI_SUCCESS, "\"a|b\""},
    {"identity", "QUVEN,PSU-60H-12,SN123,1.02\n",
     [](ViSession io, std::string *out) {
         char m[257] = "-";
         // Skips the maker up to the first comma, then takes characters up to the first H, which
         // gives "PSU-60" from "PSU-60H-12". The last, suppressed set consumes the rest of the
         // line.
         ViStatus s = viScanf(io, "%*[^,],%256[^H]%*[^\n]", m);
         *out = m;
         return s;
     },
     VI_SUCCESS, "PSU-60"},
    {"error queue", "-100 Command error\n",
     [](ViSession io, std::string *out) {
         ViInt32 c = 0;
         char m[257] = "-";
         // The blank in the format absorbs the one after the number; without it the message would
         // start with a space.
         ViStatus s = viScanf(io, "%ld %256[^\n]", &c, m);
         *out = show(c) + "|" + m;
         return s;
     },
     VI_SUCCESS, "-100|Command error"},
    {"scan set empty", ",x\n",
     [](ViSession io, std::string *out) {
         char m[8] = "-";
         // A scan set must match at least one character. The reply starts with the excluded comma,
         // so the conversion fails and the array keeps its "-".
         ViStatus s = viScanf(io, "%7[^,]", m);
         *out = m;
         return s;
     },
     VI_ERROR_INV_RESPONSE, "-"},
    {"scan set range", "abc123\n",
     [](ViSession io, std::string *out) {
         char m[8] = "-";
         ViInt32 v = 0;
         // The set stops at the first character outside a to z, and %d goes on from there: "abc"
         // and 123 join to "abc123".
         ViStatus s = viScanf(io, "%7[a-z]%d", m, &v);
         *out = std::string(m) + show(v);
         return s;
     },
     VI_SUCCESS, "abc123"},
    {"literal mismatch", "X5\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         ViStatus s = viScanf(io, "V%d", &v);
         *out = show(v);
         return s;
     },
     VI_ERROR_INV_RESPONSE, "-1"},
    {"trailing literal unmatched", "5\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         // The missing ";" is no error because no conversion that stores a value follows it. In
         // the pair cut short above, a destination was still waiting, and that call fails.
         ViStatus s = viScanf(io, "%d;%*s", &v);
         *out = show(v);
         return s;
     },
     VI_SUCCESS, "5"},
    {"suppressed field", "1,2\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = -1;
         // The star reads a number and discards it without taking an argument, so &v belongs to
         // the second conversion.
         ViStatus s = viScanf(io, "%*d,%d", &v);
         *out = show(v);
         return s;
     },
     VI_SUCCESS, "2"},
    {"%c", "xyz\n",
     [](ViSession io, std::string *out) {
         char c[2] = {'-', '-'};
         // %c stores one character and no terminating zero, hence the guard in c[1] and the
         // explicit length of 2.
         ViStatus s = viScanf(io, "%c", c);
         *out = std::string(c, 2);
         return s;
     },
     VI_SUCCESS, "x-"},
    {"%t to the end", "a b\n",
     [](ViSession io, std::string *out) {
         char t[16] = "-";
         // %t reads through blanks up to the end of the reply and, unlike %s, stores the line feed
         // as well.
         ViStatus s = viScanf(io, "%15t", t);
         *out = t;
         return s;
     },
     VI_SUCCESS, "a b\n"},
    {"%n", "12345\n",
     [](ViSession io, std::string *out) {
         ViInt32 v = 0, n = 0;
         // The width ends the number after three digits, and %n stores the count of characters
         // consumed so far, 3. The remaining "45" is dropped with the reply.
         ViStatus s = viScanf(io, "%3d%n", &v, &n);
         *out = show(v) + "," + show(n);
         return s;
     },
     VI_SUCCESS, "123,3"},
    {"null destination", "1\n",
     [](ViSession io, std::string *out) {
         *out = "";
         return viScanf(io, "%d", static_cast<ViInt32 *>(nullptr));
     },
     VI_ERROR_USER_BUF, ""},
};

// Every case once with the reply in one piece and once split into 1-byte transfers.
class ReadFormat : public ::testing::TestWithParam<size_t> {};

TEST_P(ReadFormat, ParsesAsVisaDoesInAnyChunking) {
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(c.name);
        FormatFixture f;
        // 0 leaves the reply in one piece and 1 delivers it byte by byte, so a number or a word
        // can be cut at any position.
        f.peer_.setReadChunk(GetParam());
        f.peer_.push(std::string(c.reply) + "7\n");  // a second reply must survive the first
        std::string stored;
        EXPECT_EQ(c.scan(f.io_, &stored), c.status);
        EXPECT_EQ(stored, c.stored);
        // One call consumed exactly one reply, however much of it the format used.
        ViInt32 next = 0;
        // Leftovers of the first reply would be parsed here instead of the 7, and reading too far
        // would lose the 7 and end in a time-out.
        EXPECT_EQ(viScanf(f.io_, "%d", &next), VI_SUCCESS);
        EXPECT_EQ(next, 7);
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, ReadFormat, ::testing::Values(0, 1));

// The va_list forms, as a wrapper with its own variadic signature uses them.
ViStatus query(ViSession io, const char *writeFmt, const char *readFmt, ...) {
    va_list args;
    va_start(args, readFmt);
    // One argument list serves both formats: the write format takes its arguments first and the
    // read format finds its destinations next. The status is kept in a variable because va_end has
    // to run before the return.
    ViStatus st = viVQueryf(io, writeFmt, readFmt, args);
    va_end(args);
    return st;
}
ViStatus print(ViSession io, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ViStatus st = viVPrintf(io, fmt, args);
    va_end(args);
    return st;
}
ViStatus scan(ViSession io, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ViStatus st = viVScanf(io, fmt, args);
    va_end(args);
    return st;
}

TEST(ReadFormat, VaListFormsTakeWriteArgumentsThenDestinations) {
    FormatFixture f;
    f.peer_.on("A007MEAS:VOLT?", "12.5,3\n");
    ViReal64 v = 0;
    ViInt32 n = 0;
    // 7 fills %03d in the command; the two pointers are left for %le and %d. The separate print
    // and scan below repeat the same exchange in two steps.
    EXPECT_EQ(query(f.io_, "A%03dMEAS:VOLT?\n", "%le,%d", 7, &v, &n), VI_SUCCESS);
    EXPECT_EQ(v, 12.5);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(print(f.io_, "A%03dMEAS:VOLT?\n", 7), VI_SUCCESS);
    EXPECT_EQ(scan(f.io_, "%le,%d", &v, &n), VI_SUCCESS);
    EXPECT_EQ(f.peer_.lines(), (std::vector<std::string>{"A007MEAS:VOLT?", "A007MEAS:VOLT?"}));
}

TEST(ReadFormat, BadFormatsAreRefusedBeforeAnyIo) {
    const char *const formats[] = {"%s",  "%[^\n]", "%256[^\n", "%t",   "%T",  "%q",
                                   "%0d", "%hle",   "%Ld",      "%,#d", "%ls", "%b"};
    // Matched to the formats by index. Text conversions without a width are not supported, since
    // nothing would bound the write into the caller's array. The unclosed set, the zero width and
    // the modifiers that do not fit their conversion are invalid.
    const ViStatus expected[] = {VI_ERROR_NSUP_FMT, VI_ERROR_NSUP_FMT, VI_ERROR_INV_FMT,
                                 VI_ERROR_NSUP_FMT, VI_ERROR_NSUP_FMT, VI_ERROR_INV_FMT,
                                 VI_ERROR_INV_FMT,  VI_ERROR_INV_FMT,  VI_ERROR_INV_FMT,
                                 VI_ERROR_NSUP_FMT, VI_ERROR_NSUP_FMT, VI_ERROR_NSUP_FMT};
    FormatFixture f;
    f.peer_.on("*IDN?", "QUVEN,PSU\n");
    char buf[64];
    for (size_t i = 0; i < std::size(formats); ++i) {
        SCOPED_TRACE(formats[i]);
        EXPECT_EQ(viQueryf(f.io_, "*IDN?\n", formats[i], buf), expected[i]);
    }
    EXPECT_EQ(f.peer_.written(), "");  // the command never went out
    // The same query with a bounded set succeeds: 63 characters and the zero fill buf exactly. It
    // also shows that the refused calls left the session usable.
    EXPECT_EQ(viQueryf(f.io_, "*IDN?\n", "%63[^\n]", buf), VI_SUCCESS);
    EXPECT_STREQ(buf, "QUVEN,PSU");
}

TEST(ReadFormat, AReplyLongerThanTheBufferIsConsumedWhole) {
    FormatFixture f;
    ASSERT_EQ(viSetBuf(f.io_, VI_READ_BUF, 16), VI_SUCCESS);
    // The first reply is 2 + 5000 + 1 = 5003 bytes, so the 16-byte buffer is refilled many times
    // while the part after the 5 is thrown away. An x left over would make the answer to B? fail
    // to parse.
    f.peer_.on("A?", "5," + std::string(5000, 'x') + "\n").on("B?", "8\n");
    ViInt32 v = 0;
    EXPECT_EQ(viQueryf(f.io_, "A?\n", "%d", &v), VI_SUCCESS);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(viQueryf(f.io_, "B?\n", "%d", &v), VI_SUCCESS);
    EXPECT_EQ(v, 8);
    // An overlong word into a bounded field: the field gets its width, the rest of the reply goes.
    f.peer_.on("C?", std::string(9000, 'y') + "\n");
    // 256 characters and the terminating zero. The other 8744 characters of the reply must be gone
    // before the next query.
    char word[257];
    EXPECT_EQ(viQueryf(f.io_, "C?\n", "%256[^\n]", word), VI_SUCCESS);
    EXPECT_EQ(std::string(word), std::string(256, 'y'));
    EXPECT_EQ(viQueryf(f.io_, "B?\n", "%d", &v), VI_SUCCESS);
    EXPECT_EQ(v, 8);
}

TEST(ReadFormat, AMissingTerminationCharacterEndsInTimeOut) {
    FormatFixture f;
    ASSERT_EQ(viSetAttribute(f.io_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    // The number is complete but its line feed is missing, so the read cannot tell that the reply
    // has ended and waits until the time-out.
    f.peer_.on("V?", "12.5");
    ViReal64 v = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(viQueryf(f.io_, "V?\n", "%le", &v), VI_ERROR_TMO);
    // A generous upper limit: the time-out is 100 ms, and 2 s leaves room for a slow machine while
    // still catching a wait that ignores it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The session stays usable, and the late end of that reply does not answer the next query.
    f.peer_.push("\n");
    f.peer_.on("I?", "0.5\n");
    // The late "\n" lies ahead of "0.5\n". Taken as a reply of its own it would be an empty one,
    // which the table above expects to fail with an invalid response.
    EXPECT_EQ(viQueryf(f.io_, "I?\n", "%le", &v), VI_SUCCESS);
    EXPECT_EQ(v, 0.5);
}

TEST(ReadFormat, WithoutFlushOnAccessTheRestStaysForTheNextScan) {
    FormatFixture f;
    // With flushing disabled the first scan consumes "1," and leaves "2\n" in the buffer. The
    // fixture's default mode would have dropped that rest, and the second scan would have found
    // nothing.
    ASSERT_EQ(viSetAttribute(f.io_, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_SUCCESS);
    f.peer_.push("1,2\n");
    ViInt32 a = 0, b = 0;
    EXPECT_EQ(viScanf(f.io_, "%d,", &a), VI_SUCCESS);
    EXPECT_EQ(viScanf(f.io_, "%d", &b), VI_SUCCESS);
    // Checks both values in one number: 1 * 10 + 2 = 12.
    EXPECT_EQ(a * 10 + b, 12);
    EXPECT_EQ(viFlush(f.io_, VI_READ_BUF), VI_SUCCESS);  // drops the "\n" left over
}

}  // namespace
}  // namespace quven::visa
