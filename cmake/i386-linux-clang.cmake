# Native 32-bit x86 Linux with Debian's clang: the host stand-in's Windows-free
# units keep every record's 32-bit layout, under AddressSanitizer, UBSan and
# libFuzzer (the i386 runtimes of libclang-rt-14-dev).
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
