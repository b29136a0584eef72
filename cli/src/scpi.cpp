// `quven scpi -i`: an interactive SCPI prompt. On a terminal, line editing and history come
// from the system's editline library; from a pipe or file, plain lines are read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <editline/readline.h>

#include "commands.h"

namespace quven::cli {

namespace {

std::string trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    const auto first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first);
}

// The next line, or false at the end of the input.
bool nextLine(bool terminal, std::string &line) {
    if (!terminal) return static_cast<bool>(std::getline(std::cin, line));
    char *got = readline("scpi> ");
    if (got == nullptr) return false;
    line = got;
    if (!trimmed(line).empty()) add_history(got);
    std::free(got);
    return true;
}

}  // namespace

int scpiInteractive(Supply &s, bool json) {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal) {
        std::printf("SCPI to %s; a line with '?' shows its answer. Ctrl-D ends.\n",
                    s.parameters().resource.c_str());
        std::fflush(stdout);
    }
    int failed = 0;
    std::string line;
    while (nextLine(terminal, line)) {
        line = trimmed(line);
        if (line.empty()) continue;
        try {
            Record r = scpi(s, line);
            if (json) {
                print(r, true);
            } else if (r.fields.size() > 1) {
                std::printf("%s\n", std::get<std::string>(r.fields[1].value).c_str());
                std::fflush(stdout);
            }
        } catch (const Error &e) {
            // One line fails, the session goes on: the next line may well work.
            ++failed;
            std::fprintf(stderr, "quven: scpi: %s: %s\n", line.c_str(), failureText(e).c_str());
        } catch (const std::invalid_argument &e) {
            ++failed;
            std::fprintf(stderr, "quven: scpi: %s\n", e.what());
        }
    }
    if (terminal) std::printf("\n");
    return failed;
}

}  // namespace quven::cli
