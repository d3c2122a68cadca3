# The names a ZDB client library exports. The function table the loader
# resolves (database/zdbdld_names.h) is the one list: the real client and the
# fault-injecting test client both export exactly its names, the real client
# its extensions besides. On Windows a module-definition file says so; ELF
# builds export every ZDBX name through zdb/i9zdb6.map.

# The client's extensions the tools look up by name, beyond the function table.
set(ZDB_CLIENT_EXTENSION_NAMES ZDBXexecute_batch ZDBXprepare_batch ZDBXexecute_rows)

# Writes DEF_FILE for the library LIBRARY, exporting the function table's
# names and then the EXTRA names, and adds it to TARGET's sources.
function(zdb_export_function_table TARGET LIBRARY DEF_FILE)
  cmake_parse_arguments(ARG "" "" "EXTRA" ${ARGN})
  set(names_header ${PROJECT_SOURCE_DIR}/database/zdbdld_names.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${names_header})
  file(READ ${names_header} names_text)
  string(REGEX MATCHALL "X\\(ZDBX[A-Za-z0-9_]+\\)" entries "${names_text}")
  set(def "LIBRARY ${LIBRARY}\nEXPORTS\n")
  foreach(entry ${entries})
    string(REGEX MATCH "ZDBX[A-Za-z0-9_]+" fn "${entry}")
    string(APPEND def "  ${fn}\n")
  endforeach()
  foreach(fn ${ARG_EXTRA})
    string(APPEND def "  ${fn}\n")
  endforeach()
  file(WRITE ${DEF_FILE} "${def}")
  target_sources(${TARGET} PRIVATE ${DEF_FILE})
endfunction()
