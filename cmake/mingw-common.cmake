# Shared settings of both MinGW-w64 cross builds. The including toolchain file sets KVX_MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix variants: the win32 thread model lacks std::mutex, which GoogleTest needs.
set(CMAKE_C_COMPILER   ${KVX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${KVX_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP      ${KVX_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KVX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Static runtime: the executables must need nothing but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
