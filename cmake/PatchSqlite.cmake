# Changes to SQLite 3.52.0, made on copies in the build folder. The first three let the
# collection's text pass an export and a replay byte for byte:
# - SQL's quote() (what .recover writes values with) and the shell's SQL rendering of a text
#   column (what .dump writes values with) both stop at the first zero byte. Such a value is
#   written as CAST(X'...' AS TEXT) instead, which gives back every byte.
# - The shell's line reader drops a carriage return before each line feed of its input. Our
#   input is the export, written in binary mode with bare line feeds, so a carriage return there
#   belongs to the collection's own text (a stored definition, a name) and has to stay.
# The fourth keeps the key of a table whose INTEGER PRIMARY KEY is declared DESC, which
# .recover took for the rowid. The last ones send values of a MiB and more beside the export, in
# files of the run folder (shell_large_values.h), in .dump and .recover alike.
# Everything else is left as SQLite wrote it; an anchor that is not found exactly once stops the
# configuration, so a new SQLite version cannot slip by unpatched.

# Each anchor, in the text as the pairs before it left it, is replaced by the text after it.
# The pairs are read as ARGV<n>: a list would split the C code at its semicolons.
function(kvx_patch_source source destination)
  math(EXPR odd "${ARGC} % 2")
  if(ARGC LESS 4 OR odd)
    message(FATAL_ERROR "kvx_patch_source: anchors and replacements must come in pairs")
  endif()
  file(READ "${source}" text)
  math(EXPR last_anchor "${ARGC} - 2")
  foreach(at RANGE 2 ${last_anchor} 2)
    math(EXPR next "${at} + 1")
    set(anchor "${ARGV${at}}")
    set(replacement "${ARGV${next}}")
    string(FIND "${text}" "${anchor}" first)
    string(FIND "${text}" "${anchor}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
      message(FATAL_ERROR "${source}: the place to patch is not there exactly once:\n${anchor}")
    endif()
    string(REPLACE "${anchor}" "${replacement}" text "${text}")
  endforeach()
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

kvx_patch_source("${KVX_SQLITE_DIR}/shell.c" "${KVX_SQLITE_PATCHED}/shell.c"
# A text column's value: the encoder learns how many bytes it has, and in SQL form (plain or
# relaxed) writes one that a zero byte cuts short as CAST(X'...' AS TEXT).
"static void qrfEncodeText(Qrf *p, sqlite3_str *pOut, const char *zTxt){
  int iStart = sqlite3_str_length(pOut);
"
"static int kvxTextBytes = -1;  /* bytes of the column text being encoded, or -1 */
static void qrfEncodeText(Qrf *p, sqlite3_str *pOut, const char *zTxt){
  int iStart = sqlite3_str_length(pOut);
  int kvxCutShort = kvxTextBytes>=0 && (int)strlen(zTxt)<kvxTextBytes;
  int kvxRelaxed = 0;
"
# A large value in SQL form goes beside the export; the relaxed form is for display only.
"    case QRF_TEXT_Relaxed:
      if( qrfRelaxable(p, zTxt) ){"
"    case QRF_TEXT_Relaxed:
      kvxRelaxed = 1;
      if( !kvxCutShort && qrfRelaxable(p, zTxt) ){"
"    case QRF_TEXT_Sql: {
"
"    case QRF_TEXT_Sql: {
      if( !kvxRelaxed && kvxTextBytes>=KVX_LARGE_VALUE
       && kvxAppendLargeValue(pOut, zTxt, kvxTextBytes, 1) ){
        break;
      }
      if( kvxCutShort ){
        int i;
        sqlite3_str_append(pOut, \"CAST(X'\", 7);
        for(i=0; i<kvxTextBytes; i++) sqlite3_str_appendf(pOut, \"%02X\", (unsigned char)zTxt[i]);
        sqlite3_str_append(pOut, \"' AS TEXT)\", 10);
        break;
      }
"
"    case SQLITE_TEXT: {
      const char *zTxt = (const char*)sqlite3_column_text(p->pStmt,iCol);
      qrfEncodeText(p, pOut, zTxt);
      break;
    }"
"    case SQLITE_TEXT: {
      const char *zTxt = (const char*)sqlite3_column_text(p->pStmt,iCol);
      kvxTextBytes = zTxt ? sqlite3_column_bytes(p->pStmt,iCol) : -1;
      qrfEncodeText(p, pOut, zTxt);
      kvxTextBytes = -1;
      break;
    }"
# A large blob goes beside the export too; in hex form it is written as ever.
"        case QRF_BLOB_Hex:
        case QRF_BLOB_Sql: {
"
"        case QRF_BLOB_Sql:
          if( sqlite3_column_bytes(p->pStmt,iCol)>=KVX_LARGE_VALUE
           && kvxAppendLargeValue(pOut, sqlite3_column_blob(p->pStmt,iCol),
                                  sqlite3_column_bytes(p->pStmt,iCol), 0) ){
            break;
          }
          deliberate_fall_through; /* FALLTHRU */
        case QRF_BLOB_Hex: {
"
# The line reader keeps a carriage return before a line feed.
"    if( n>0 && zLine[n-1]=='\\n' ){
      n--;
      if( n>0 && zLine[n-1]=='\\r' ) n--;
      zLine[n] = 0;"
"    if( n>0 && zLine[n-1]=='\\n' ){
      n--;
      zLine[n] = 0;"
# An INTEGER PRIMARY KEY DESC is not the rowid (SQLite gives it an index of its own), so a
# recovered row keeps both its key and its rowid.
# A large value of a recovered row goes beside the export as soon as it is read, in a table's
# row and in lost_and_found alike; every connection reads it back.
"            \"%z%sescape_crlf(quote(?%d))\", zBind, zSqlSep, pTab->aCol[ii].iBind"
"            \"%z%sescape_crlf(coalesce(kvx_kept(?%d),quote(?%d)))\", zBind, zSqlSep,
            pTab->aCol[ii].iBind, pTab->aCol[ii].iBind"
"      zBind = recoverMPrintf(p, \"%z%squote(?)\", zBind, zSep);"
"      zBind = recoverMPrintf(p, \"%z%scoalesce(kvx_kept(?%d),quote(?%d))\", zBind, zSep,
                             ii+1, ii+1);"
"        apVal[iField] = sqlite3_value_dup( pVal );"
"        apVal[iField] = p->xSql ? kvxKeepRecoveredValue(p->dbOut, pVal) : sqlite3_value_dup( pVal );"
"      apVal[iField] = sqlite3_value_dup(pVal);"
"      apVal[iField] = p->xSql ? kvxKeepRecoveredValue(p->dbOut, pVal) : sqlite3_value_dup(pVal);"
"    int rc = sqlite3_bind_value(pStmt, iBind, pVal);"
"    int rc = kvxBindRecoveredValue(pStmt, iBind, pVal);"
"    { \"escape_crlf\", 1, recoverEscapeCrlf },
"
"    { \"escape_crlf\", 1, recoverEscapeCrlf },
    { \"kvx_mark\", 1, kvxMarkFunction },
    { \"kvx_kept\", 1, kvxKeptFunction },
"
"    sqlite3_series_init(p->db, 0, 0);
"
"    sqlite3_series_init(p->db, 0, 0);
    kvxRegisterLargeValues(p->db);
"
"    recoverFinalize(p, pStmt);

    if( p->errCode==SQLITE_OK ){
      if( iPk>=0 ){"
"    recoverFinalize(p, pStmt);

    if( iPk>=0 ){
      pStmt = recoverPreparePrintf(p, p->dbOut,
          \"SELECT 1 FROM pragma_index_list(%Q) WHERE origin='pk'\", zName
      );
      if( pStmt && sqlite3_step(pStmt)==SQLITE_ROW ) iPk = -2;
      recoverFinalize(p, pStmt);
    }

    if( p->errCode==SQLITE_OK ){
      if( iPk>=0 ){")
