/* QUVEN.h on its own, as a C99 program includes it. */
#include "QUVEN.h"

#include "header_checks.h"

int main(void) {
    return runHeaderChecks();
}
