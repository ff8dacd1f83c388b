# Fails the build when an executable imports anything but system DLLs, or, for the 32-bit build,
# when it is not a PE32 image for i386 that may use addresses above 2 GB. Run with
# -DOBJDUMP=... -DBINARY=... -DEXPECT_FORMAT=...
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${OBJDUMP}" -p "${BINARY}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${BINARY}")
endif()

string(REGEX MATCH "file format ([a-z0-9-]+)" _ "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL EXPECT_FORMAT)
  message(FATAL_ERROR "${BINARY}: file format ${CMAKE_MATCH_1}, expected ${EXPECT_FORMAT}")
endif()

if(EXPECT_FORMAT STREQUAL "pei-i386" AND NOT dump MATCHES "large address aware")
  message(FATAL_ERROR "${BINARY} is not large address aware")
endif()

set(system_dlls
  KERNEL32.dll msvcrt.dll USER32.dll GDI32.dll COMCTL32.dll COMDLG32.dll ole32.dll
  OLEAUT32.dll SHLWAPI.dll ADVAPI32.dll SHELL32.dll bcrypt.dll VERSION.dll)
if(ALLOWED)
  string(REPLACE "," ";" system_dlls "${ALLOWED}")
endif()
string(TOLOWER "${system_dlls}" system_dlls)

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
foreach(entry IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${entry}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower IN_LIST system_dlls)
    message(FATAL_ERROR "${BINARY} imports ${dll}, which is not a system DLL")
  endif()
endforeach()
