# Cross-compiling for 64-bit ARM Linux with Debian's aarch64-linux-gnu toolchain and the arm64
# packages (multiarch). Programs built here run under qemu-aarch64, with the target's loader and
# C library of the arm64 packages (libc6:arm64, under /lib/aarch64-linux-gnu): qemu 7.2 with the
# cross toolchain's own loader in /usr/aarch64-linux-gnu hangs in the first thread it starts.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
# pkg-config reads the arm64 packages' .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
