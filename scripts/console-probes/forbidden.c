/* Built for release 2 with a hardware FPU, only to prove that the
   instruction scan finds such instructions (seb, ext or ins, add.d ...). */
signed char forbidden_sign(int x) { return (signed char)x; }
unsigned forbidden_field(unsigned x) { return (x >> 3) & 0x1f; }
double forbidden_add(double a, double b) { return a + b; }
