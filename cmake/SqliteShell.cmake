# The SQLite library and command-line shell, built from the verified amalgamation.
# sqlite3_amalgamation is shared by the shell and by the tests that build fixture databases,
# so the 40-second compile of sqlite3.c happens once per build directory.

set(KVX_SQLITE_DIR "${CMAKE_SOURCE_DIR}/build/deps/sqlite-autoconf-3520000"
    CACHE PATH "Folder holding shell.c and sqlite3.c of SQLite 3.52.0")

if(NOT EXISTS "${KVX_SQLITE_DIR}/sqlite3.c" OR NOT EXISTS "${KVX_SQLITE_DIR}/shell.c")
  message(FATAL_ERROR "SQLite sources not found in ${KVX_SQLITE_DIR}. "
                      "Run scripts/fetch-sqlite.sh build/deps (make does this for you).")
endif()

# The feature set of the standard command-line build; DBPAGE is what .recover reads pages with.
set(KVX_SQLITE_FEATURES
  SQLITE_THREADSAFE=0
  SQLITE_ENABLE_DBPAGE_VTAB=1
  SQLITE_ENABLE_DBSTAT_VTAB=1
  SQLITE_ENABLE_FTS3=1
  SQLITE_ENABLE_FTS3_PARENTHESIS=1
  SQLITE_ENABLE_FTS4=1
  SQLITE_ENABLE_FTS5=1
  SQLITE_ENABLE_RTREE=1
  SQLITE_ENABLE_GEOPOLY=1
  SQLITE_ENABLE_MATH_FUNCTIONS=1
  SQLITE_ENABLE_STMTVTAB=1
  SQLITE_ENABLE_BYTECODE_VTAB=1
  SQLITE_ENABLE_OFFSET_SQL_FUNC=1
  SQLITE_ENABLE_COLUMN_METADATA=1
  SQLITE_ENABLE_PERCENTILE=1
)

include(${CMAKE_CURRENT_LIST_DIR}/PatchSqlite.cmake)

add_library(sqlite3_amalgamation STATIC "${KVX_SQLITE_PATCHED}/sqlite3.c")
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC "${KVX_SQLITE_DIR}")
target_compile_definitions(sqlite3_amalgamation PUBLIC ${KVX_SQLITE_FEATURES})
target_compile_options(sqlite3_amalgamation PRIVATE -O2 -w)

add_executable(sqlite_shell "${KVX_SQLITE_PATCHED}/shell.c" ${CMAKE_CURRENT_LIST_DIR}/shell_output_buffer.c
               ${CMAKE_CURRENT_LIST_DIR}/shell_large_values.c ${CMAKE_CURRENT_LIST_DIR}/shell_fault_exit.c)
set_target_properties(sqlite_shell PROPERTIES OUTPUT_NAME sqlite3
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tool)
target_link_libraries(sqlite_shell PRIVATE sqlite3_amalgamation)
target_compile_options(sqlite_shell PRIVATE -O2 -w)
set_source_files_properties("${KVX_SQLITE_PATCHED}/shell.c" PROPERTIES COMPILE_OPTIONS
  "-include;${CMAKE_CURRENT_LIST_DIR}/shell_buffered_stdio.h;-include;${CMAKE_CURRENT_LIST_DIR}/shell_large_values.h"
  OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/shell_buffered_stdio.h;${CMAKE_CURRENT_LIST_DIR}/shell_large_values.h")
# shell.c enters through wmain, so it takes its arguments as UTF-16.
target_link_options(sqlite_shell PRIVATE -municode)
kvx_check_binary(sqlite_shell ALLOWED KERNEL32.dll msvcrt.dll)

# The image that resource scripts embed as the tool image.
set(KVX_SHELL_IMAGE "${CMAKE_BINARY_DIR}/tool/sqlite3.exe")
