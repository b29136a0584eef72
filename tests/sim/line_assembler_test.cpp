/*
 * Cuts byte streams into pieces, feeds them to a LineAssembler and checks that the finished lines
 * do not depend on where the cuts fall, and that a line without an end is not collected in full.
 */
#include "line_assembler.h"

#include <gtest/gtest.h>

namespace quven::sim {
namespace {

std::vector<Line> feedInChunks(const std::string &bytes, std::size_t chunk) {
    LineAssembler assembler;
    std::vector<Line> lines;
    // substr shortens the last piece when fewer than chunk bytes are left. Text after the last
    // line feed stays in the assembler and never reaches lines.
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
        assembler.feed(std::string_view(bytes).substr(i, chunk), lines);
    }
    return lines;
}

TEST(LineAssembler, SameLinesWhateverTheChunks) {
    std::string stream = "*IDN?\nSOUR:VOLT 1\r\n\n" + std::string(kMaxLineBytes, 'a') + "\n" +
                         std::string(kMaxLineBytes, 'b') + "\r\n" +
                         std::string(kMaxLineBytes + 1, 'c') + "\nlast\npartial";
    // Size 1 puts CR and LF into separate feeds, and stream.size() delivers everything at once.
    // Seven lines come out because "partial" has no line feed.
    for (std::size_t chunk :
         {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(4096), stream.size()}) {
        SCOPED_TRACE(chunk);
        std::vector<Line> lines = feedInChunks(stream, chunk);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0].text, "*IDN?");
        EXPECT_EQ(lines[1].text, "SOUR:VOLT 1");  // CR LF ends a line too
        EXPECT_EQ(lines[2].text, "");
        EXPECT_EQ(lines[3].text.size(), kMaxLineBytes);  // at the bound: kept
        EXPECT_FALSE(lines[3].overlong);
        EXPECT_EQ(lines[4].text.size(), kMaxLineBytes);
        EXPECT_FALSE(lines[4].overlong);
        EXPECT_TRUE(lines[5].overlong);  // one past the bound: only its head is kept
        EXPECT_EQ(lines[5].text, std::string(LineAssembler::kHeadBytes, 'c'));
        EXPECT_EQ(lines[6].text, "last");
        EXPECT_FALSE(lines[6].overlong);
    }
}

TEST(LineAssembler, HugeLineStaysBounded) {
    LineAssembler assembler;
    std::vector<Line> lines;
    std::string block(1 << 16, 'x');
    for (int i = 0; i < 64; ++i)
        assembler.feed(block, lines);  // 4 MiB without a line feed
    EXPECT_TRUE(lines.empty());
    // The leading line feed ends the huge line, so the command after it must come out as a line of
    // its own.
    assembler.feed("\nA005*TST?\n", lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].overlong);
    EXPECT_EQ(lines[0].text.size(), LineAssembler::kHeadBytes);
    EXPECT_EQ(lines[1].text, "A005*TST?");
}

}  // namespace
}  // namespace quven::sim
