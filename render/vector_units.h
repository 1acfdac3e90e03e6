// Which of the processor's wider vector units the kernels may use: AVX2 and AVX-512F, each only
// where the system saves its registers too.
#pragma once

namespace tolvenik {

struct VectorUnits {
    bool avx2 = false;
    bool avx512f = false;
};

// Told once, before the first drawing, by the code that knows the machine (the program tells
// what the C library found when the process started, which costs no cpuid instruction: a virtual
// machine traps every one to its hypervisor). Untold, the processor is asked, once, when the
// kernels are first chosen.
void tellVectorUnits(VectorUnits units);

// The units told, or else asked of the processor; the same answer for the whole process.
VectorUnits vectorUnits();

}  // namespace tolvenik
