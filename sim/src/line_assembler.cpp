/*
 * Collects bytes in partial_ until a line feed arrives, then hands over the line and starts
 * afresh. One call may yield several lines or none; an unfinished line waits for the next call.
 */
#include "line_assembler.h"

#include <algorithm>

namespace quven::sim {

void LineAssembler::feed(std::string_view bytes, std::vector<Line> &out) {
    while (!bytes.empty()) {
        std::size_t newline = bytes.find('\n');
        std::string_view piece = bytes.substr(0, newline);
        if (!overlong_) {
            // Room for one byte beyond the bound: a "\r" before the line feed.
            if (partial_.size() + piece.size() > max_ + 1) {
                overlong_ = true;
                partial_.append(piece.substr(0, kHeadBytes));
                partial_.resize(std::min(partial_.size(), kHeadBytes));
            } else {
                partial_.append(piece);
            }
        }
        if (newline == std::string_view::npos) return;
        if (!overlong_ && !partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        // Catches a line exactly one byte over the bound whose extra byte was not a "\r": 4097
        // bytes with the default limit.
        if (partial_.size() > max_) overlong_ = true;
        if (overlong_) partial_.resize(std::min(partial_.size(), kHeadBytes));
        out.push_back({std::move(partial_), overlong_});
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        partial_.clear();
        overlong_ = false;
        bytes.remove_prefix(newline + 1);
    }
}

}  // namespace quven::sim
