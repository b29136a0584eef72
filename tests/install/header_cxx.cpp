// QUVEN.h in a C++ program: the functions keep C linkage (a mangled name would not link).
#include "QUVEN.h"

#include "header_checks.h"

int main() {
    return runHeaderChecks();
}
