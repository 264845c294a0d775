#ifndef ZARN_TESTS_C_CHECK_H
#define ZARN_TESTS_C_CHECK_H

/* Checks for the C test programs: a failed condition is printed with its
 * place and counted; main ends with check_summary(). */

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                               \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* The program's exit status: 0 when every check held. */
static int check_summary(void)
{
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}

#endif
