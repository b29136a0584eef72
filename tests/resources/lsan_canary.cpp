// Leaks one block on purpose: LeakSanitizer must report it (see CMakeLists.txt).
#include <cstdio>
#include <cstdlib>

int main() {
    auto *block = static_cast<char *>(std::malloc(64));
    std::snprintf(block, 64, "leaking 64 bytes on purpose");
    std::puts(block);
    return 0;  // never freed
}
