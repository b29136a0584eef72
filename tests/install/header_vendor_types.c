/* QUVEN.h after a vendor's visatype.h: the vendor's scalar types win and ours step aside. */
#include <visatype.h>

#include "QUVEN.h"

#ifndef VENDOR_VISATYPE_IN_USE
#error "the vendor-style visatype.h was not the one included"
#endif

#include "header_checks.h"

int main(void) {
    return runHeaderChecks();
}
