/* Built with musl-gcc -static: reads lines "<function> <x bits> <y bits>" (hexadecimal bit
   patterns of doubles) and prints the bit pattern of musl's result, one per line. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static double fromBits(uint64_t bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

int main(void) {
    char name[16];
    unsigned long long x;
    unsigned long long y;
    while (scanf("%15s %llx %llx", name, &x, &y) == 3) {
        const double a = fromBits(x);
        const double b = fromBits(y);
        double r = 0;
        if (strcmp(name, "sin") == 0) {
            r = sin(a);
        } else if (strcmp(name, "cos") == 0) {
            r = cos(a);
        } else if (strcmp(name, "tan") == 0) {
            r = tan(a);
        } else if (strcmp(name, "atan2") == 0) {
            r = atan2(a, b);
        } else if (strcmp(name, "exp2") == 0) {
            r = exp2(a);
        } else if (strcmp(name, "log2") == 0) {
            r = log2(a);
        }
        uint64_t bits;
        memcpy(&bits, &r, sizeof bits);
        printf("%016llx\n", (unsigned long long)bits);
    }
    return 0;
}
