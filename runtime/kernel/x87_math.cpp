// The guest's x87 transcendental instructions, with results identical on every PC: musl's
// implementations, taken from its libc.a under musl_ names (tools/musl_math.sh). The x86_
// names are the game-code contract's.

#include "runtime/shell/x86_context.h"

extern "C" {
double musl_sin(double x);
double musl_cos(double x);
double musl_tan(double x);
double musl_atan2(double y, double x);
double musl_exp2(double x);
double musl_log2(double x);

double x86_sin(double x) {
    return musl_sin(x);
}
double x86_cos(double x) {
    return musl_cos(x);
}
double x86_tan(double x) {
    return musl_tan(x);
}
double x86_atan2(double y, double x) {
    return musl_atan2(y, x);
}
double x86_exp2(double x) {
    return musl_exp2(x);
}
double x86_log2(double x) {
    return musl_log2(x);
}
}
