// The traffic transcript of --log: one line per received line, answer and event, with a time
// stamp and the link and address it concerns. Bytes outside printable ASCII are escaped.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quven::sim {

class Transcript {
  public:
    Transcript() = default;
    ~Transcript();
    Transcript(const Transcript &) = delete;
    Transcript &operator=(const Transcript &) = delete;

    // "-" is standard error; false (with errno set) when the file cannot be opened.
    bool open(const std::string &path);
    bool enabled() const { return file_ != nullptr; }

    void received(std::string_view who, std::string_view bytes) { write(who, "<-", bytes); }
    void sent(std::string_view who, std::string_view bytes) { write(who, "->", bytes); }
    void note(std::string_view who, std::string_view text);

    // "\x0a"-style escapes for bytes that are not printable ASCII, and for '"' and '\'.
    static std::string escape(std::string_view bytes);

  private:
    void write(std::string_view who, std::string_view arrow, std::string_view bytes);
    static std::string stamp();

    std::FILE *file_ = nullptr;
    bool owned_ = false;
};

}  // namespace quven::sim
