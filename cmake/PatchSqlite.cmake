# Changes to SQLite 3.52.0, made on copies in the build folder. The first three let the
# collection's text pass an export and a replay byte for byte:
# - SQL's quote() (what .recover writes values with) and the shell's SQL rendering of a text
#   column (what .dump writes values with) both stop at the first zero byte. Such a value is
#   written as CAST(X'...' AS TEXT) instead, which gives back every byte.
# - The shell's line reader drops a carriage return before each line feed of its input. Our
#   input is the export, written in binary mode with bare line feeds, so a carriage return there
#   belongs to the collection's own text (a stored definition, a name) and has to stay.
# The fourth gives every connection of the shell the page-level tables sqlite_dbdata and
# sqlite_dbptr, which otherwise only .recover uses: they read the entries of an index page by
# page where a damaged page stops a scan of the whole index.
# Everything else is left as SQLite wrote it; an anchor that is not found exactly once stops the
# configuration, so a new SQLite version cannot slip by unpatched.

function(kvx_patch_source source destination anchor replacement)
  file(READ "${source}" text)
  string(FIND "${text}" "${anchor}" first)
  string(FIND "${text}" "${anchor}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${source}: the place to patch is not there exactly once")
  endif()
  string(REPLACE "${anchor}" "${replacement}" text "${text}")
  file(WRITE "${destination}.new" "${text}")
  file(COPY_FILE "${destination}.new" "${destination}" ONLY_IF_DIFFERENT)
  file(REMOVE "${destination}.new")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()

set(KVX_SQLITE_PATCHED "${CMAKE_BINARY_DIR}/sqlite-patched")
file(MAKE_DIRECTORY "${KVX_SQLITE_PATCHED}")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_FILE}")

kvx_patch_source("${KVX_SQLITE_DIR}/sqlite3.c" "${KVX_SQLITE_PATCHED}/sqlite3.c"
"    case SQLITE_TEXT: {
      const unsigned char *zArg = sqlite3_value_text(pValue);
      sqlite3_str_appendf(pStr, bEscape ? \"%#Q\" : \"%Q\", zArg);
      break;
    }"
"    case SQLITE_TEXT: {
      const unsigned char *zArg = sqlite3_value_text(pValue);
      int nArg = sqlite3_value_bytes(pValue);
      if( zArg && (int)strlen((const char*)zArg)<nArg ){
        int i;
        sqlite3_str_append(pStr, \"CAST(X'\", 7);
        for(i=0; i<nArg; i++) sqlite3_str_appendf(pStr, \"%02X\", zArg[i]);
        sqlite3_str_append(pStr, \"' AS TEXT)\", 10);
      }else{
        sqlite3_str_appendf(pStr, bEscape ? \"%#Q\" : \"%Q\", zArg);
      }
      break;
    }")

kvx_patch_source("${KVX_SQLITE_DIR}/shell.c" "${KVX_SQLITE_PATCHED}/shell.c.step"
"    case SQLITE_TEXT: {
      const char *zTxt = (const char*)sqlite3_column_text(p->pStmt,iCol);
      qrfEncodeText(p, pOut, zTxt);
      break;
    }"
"    case SQLITE_TEXT: {
      const char *zTxt = (const char*)sqlite3_column_text(p->pStmt,iCol);
      int nTxt = sqlite3_column_bytes(p->pStmt,iCol);
      if( (p->spec.eText==QRF_TEXT_Sql || p->spec.eText==QRF_TEXT_Relaxed)
       && zTxt && (int)strlen(zTxt)<nTxt ){
        int i;
        sqlite3_str_append(pOut, \"CAST(X'\", 7);
        for(i=0; i<nTxt; i++) sqlite3_str_appendf(pOut, \"%02X\", (unsigned char)zTxt[i]);
        sqlite3_str_append(pOut, \"' AS TEXT)\", 10);
      }else{
        qrfEncodeText(p, pOut, zTxt);
      }
      break;
    }")

kvx_patch_source("${KVX_SQLITE_PATCHED}/shell.c.step" "${KVX_SQLITE_PATCHED}/shell.c.step2"
"    if( n>0 && zLine[n-1]=='\\n' ){
      n--;
      if( n>0 && zLine[n-1]=='\\r' ) n--;
      zLine[n] = 0;"
"    if( n>0 && zLine[n-1]=='\\n' ){
      n--;
      zLine[n] = 0;")

kvx_patch_source("${KVX_SQLITE_PATCHED}/shell.c.step2" "${KVX_SQLITE_PATCHED}/shell.c"
"    sqlite3_series_init(p->db, 0, 0);
"
"    sqlite3_series_init(p->db, 0, 0);
#if SQLITE_SHELL_HAVE_RECOVER
    sqlite3_dbdata_init(p->db, 0, 0);
#endif
")
